' Early exits through nested try blocks, loops inside handlers, exceptions unwinding frames.
Function Nested(n As Integer) As Integer
  Dim i As Integer
  Result = 0
  For i = 1 To 10
    Try
      Try
        If i = n Then Return i * 100
        Result = Result + i
      Finally
        WriteLn("inner finally ", i)
      End Try
    Finally
      WriteLn("outer finally ", i)
    End Try
  Next
End Function

Sub Deep(level As Integer)
  Try
    If level = 0 Then Raise New EConvertError("bottom")
    Deep level - 1
  Finally
    WriteLn("unwind ", level)
  End Try
End Sub

Dim i, hits As Integer
Dim s As String

WriteLn(Nested(2))
i = 0
Do While True
  Inc(i)
  Try
    If i = 3 Then Exit Do
    If i = 1 Then Continue Do
    WriteLn("body ", i)
  Catch
    WriteLn("never")
  End Try
Loop
WriteLn("after while ", i)
i = 0
Do
  Inc(i)
  Try
    If Odd(i) Then Continue Do
    s = s & i
  Finally
    s = s & "."
  End Try
Loop Until i >= 4
WriteLn(s)
Try
  Deep(2)
Catch E As EConvertError
  WriteLn("caught ", E.Message)
End Try
Try
  Try
    Throw New Exception("first")
  Finally
    hits = 1
  End Try
Catch E As Exception
  WriteLn(E.Message, " ", hits)
End Try
Try
  Try
    Throw New Exception("original")
  Catch E As Exception
    Throw New EAbort("replaced " & E.Message)
  End Try
Catch E As EAbort
  WriteLn(E.ClassName, ": ", E.Message)
End Try
For i = 1 To 3
  Try
    If i = 2 Then Throw New Exception("two")
    WriteLn("loop ", i)
  Catch E As Exception
    WriteLn("handled ", E.Message)
  End Try
Next
Select Case i
  Case 3
    Try : WriteLn("case try") : Finally : WriteLn("case finally") : End Try
End Select
