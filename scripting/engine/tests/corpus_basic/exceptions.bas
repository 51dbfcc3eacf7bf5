' Try/Catch, Try/Finally, Throw, re-throw, host exceptions, nesting with loops and Exit.
Sub Risky(n As Integer)
  If n = 1 Then Throw New Exception("one")
  If n = 2 Then Throw New EConvertError("two")
  If n = 3 Then WriteLn(10 \ (n - 3))
End Sub

Function Guarded(n As Integer) As String
  Guarded = "none"
  Try
    Try
      Risky(n)
      Guarded = "ok"
    Finally
      WriteLn("finally ", n)
    End Try
  Catch E As EConvertError
    Guarded = "convert: " & E.Message
  Catch E As EDivByZero
    Guarded = "div: " & E.ClassName
  Catch E As Exception
    Guarded = "general: " & E.Message
  End Try
End Function

Function EarlyExit() As Integer
  EarlyExit = 1
  Try
    EarlyExit = 2
    Exit Function
  Finally
    WriteLn("finally runs on exit")
  End Try
  EarlyExit = 3
End Function

Dim i As Integer
For i = 0 To 3
  WriteLn(Guarded(i))
Next
WriteLn(EarlyExit)
For i = 1 To 3
  Try
    If i = 2 Then Exit For
    WriteLn("loop ", i)
  Finally
    WriteLn("loop finally ", i)
  End Try
Next
Try
  HostFail("bad value")
Catch E As EConvertError
  WriteLn("host: ", E.Message)
End Try
Try
  Try
    Throw Exception.CreateFmt("code %d", [42])
  Except
    WriteLn("re-raising")
    Throw
  End Try
Catch E As Exception
  WriteLn("outer: ", E.Message)
End Try
Try
  WriteLn(StrToInt("abc"))
Catch
  WriteLn("bare handler")
End Try
Throw New Exception("uncaught at the end")
