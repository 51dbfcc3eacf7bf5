// Calls every family of the global functions the way automation scripts do.
var
  Folder, FileName, Names, Parts: Variant;
  Count, ExitCode: Integer;
begin
  // processes and environment
  ExitCode := -1;
  WriteLn('execute: ', ExecuteExt('/bin/sh', '-c "exit 7"', SW_HIDE, '', ExitCode), ' ', ExitCode);
  WriteLn('env: ', GetEnvironmentVar('NV_CORPUS_VALUE'));

  // files and folders
  Folder := CheckPathExt(GetEnvironmentVar('NV_CORPUS_DIR'));
  FileName := Folder + 'invoice.txt';
  WriteLn('write: ', SaveStringToFile(FileName, 'No. 00042' + CRLF));
  WriteLn('copy: ', CopyFile(FileName, Folder + 'archive' + '/', False) + CopyFile(FileName, Folder, False));
  CreatePath(Folder + 'archive/');
  WriteLn('copy: ', CopyFile(FileName, Folder + 'archive/', False));
  Count := GetFileList(Folder + '*.txt', 0, FAYOUNGER, Names);
  WriteLn('list: ', Count, ' ', ExtractFileName(Names[0]));
  WriteLn('hash: ', GenerateFileHash(FileName) = GetMD5FromString(ReadFileToString(FileName)));
  WriteLn('ext: ', ExtractFileExt(FileName), ' ', GetFileSize(FileName));

  // text
  Parts := GetFromRegularExpression('[0-9]+', ReadFileToString(FileName), '|');
  WriteLn('regex: ', Parts);
  WriteLn('zeros: ', ClearLeadingZeros('00042'), ' ', FillIntNull(42, 6));
  WriteLn('replace: ', Replace('a-b-c', '-', '+'), ' ', WideCopy('abcdef', 2, 4));
  WriteLn('quoted: ', QuotedStr('O''Brien'));

  // conversions and dates
  WriteLn('min/max: ', Min(3, 1.5), ' ', Max('3', 2));
  WriteLn('round: ', RoundExt(2.5, RMUP), ' ', RoundExt(2.5, RMDOWN));
  WriteLn('week: ', FormatDateTime('yyyy-mm-dd', StartOfAWeek(2024, 10, 5)));
  WriteLn('type: ', VarType(Names) = varArray + varVariant);

  // private strings
  WriteLn('cipher: ', DecodeString(EncodeString('secret', 'pass'), 'pass'));
  WriteLn('timeout: ', HTTPTIMEOUT);
end.
