// Calls a function module and reads a table through the SAP script classes.
var
  params: TnvSAPConnectionParameter;
  sap: TnvSAP;
  request, response, items: Variant;
  result: TnvSapTable;
  msg: String;
  i: Integer;
begin
  params.AsHost := 'sap.example';
  params.SysNr := '00';
  params.Client := '100';
  params.User := 'TESTER';
  params.Password := 'secret';
  params.Lang := 'EN';
  sap := TnvSAP.CreateByConnectionParams(params);
  try
    WriteLn('test=', sap.Connection.Test(msg), ' msg=[', msg, ']');

    request := TnvSapFunctionData.Create;
    response := TnvSapFunctionData.Create;
    request['I_CHAR'] := 'hello';
    request['I_INT'] := 41 + 1;
    request['I_BOOL'] := True;
    request['IS_PERSON', 'NAME'] := 'Ada';
    request['IT_ITEMS', 'POS', 0] := 10;
    request['IT_ITEMS', 'TEXT', 0] := 'first';
    request['IT_ITEMS', 'POS', 1] := 20;
    request['IT_ITEMS', 'TEXT', 1] := 'second';
    WriteLn('execute=', sap.Functions.Execute('Z_NV_ECHO', request, response));
    WriteLn('E_CHAR=', response['E_CHAR'], ' E_INT=', response['E_INT'] + 1,
            ' E_BOOL=', response.Parameters['E_BOOL']);
    WriteLn('ES_PERSON.NAME=', response['ES_PERSON', 'NAME']);
    items := response.Tables['ET_ITEMS'];
    for i := 0 to items.RowCount - 1 do
      WriteLn('item ', items[ 'POS', i], ' ', items['TEXT', i]);
    WriteLn('columns=', items.ColCount, ' first=', items.Columns[0].Name);

    result := TnvSapTable.Create;
    sap.ReadTables.Query('ZMAT', 'MATNR = ''M1''', ['MATNR', 'NOTE'], result, 10,
                         'Z_NV_READ_TABLE');
    WriteLn('rows=', result.RowCount, ' ', result.Cells[0, 0], ' ', result[1, 0]);
    result.Free;
    request.Free;
    response.Free;
  finally
    sap.Free;
  end;
  try
    params.Password := 'wrong';
    sap := TnvSAP.CreateByConnectionParams(params);
    WriteLn('bad test=', sap.Connection.Test(msg), ' msg=', msg);
    sap.Functions.Execute('Z_NV_ECHO', TnvSapFunctionData.Create, TnvSapFunctionData.Create);
  except
    on E: Exception do WriteLn('raised: ', E.Message);
  end;
end.
