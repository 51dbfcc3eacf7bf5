' Throws that leave several routines: the Finally blocks of each run innermost first, a
' re-throw from a Catch block keeps the exception (and where it was thrown first), a host
' function's exception passes script frames, a Throw in a Finally block replaces the one in
' flight, and the routine that catches it goes on with its locals and its stack as they were.
Dim Trail As String

Sub Level3(n As Integer)
  Dim local3 As String
  local3 = "l3"
  Try
    If n = 1 Then Throw New EConvertError("deep " & IntToStr(n))
    If n = 2 Then HostFail("host " & IntToStr(n))
    If n = 3 Then WriteLn(10 \ (n - 3))
  Finally
    Trail = Trail & " f3(" & local3 & ")"
  End Try
End Sub

Sub Level2(n As Integer)
  Try
    Level3(n)
  Finally
    Trail = Trail & " f2"
  End Try
End Sub

Function Level1(n As Integer) As String
  Dim keep As Integer, r As String
  keep = 100 + n
  Try
    Try
      Level2(n)
      r = "no raise"
    Finally
      Trail = Trail & " f1"
    End Try
  Catch E As EConvertError
    r = "convert " & E.Message
  Catch E As Exception
    r = E.ClassName & " " & E.Message
  End Try
  Level1 = r & " keep " & IntToStr(keep)
End Function

Sub Rethrower(depth As Integer)
  If depth = 0 Then Throw New Exception("bottom")
  Try
    Rethrower(depth - 1)
  Catch E As Exception
    E.Message = E.Message & "<" & IntToStr(depth)
    Throw
  End Try
End Sub

Function Boom(n As Integer) As Integer
  Throw New EConvertError("boom " & IntToStr(n))
  Boom = n
End Function

Sub ReplacedInFinally()
  Try
    Throw New Exception("first")
  Finally
    Throw New EConvertError("second")
  End Try
End Sub

Dim i As Integer, total As Integer
Dim s As String
For i = 0 To 3
  Trail = ""
  WriteLn(Level1(i), " |", Trail)
Next
Try
  Rethrower(5)
Catch E As Exception
  WriteLn("rethrown: ", E.Message)
End Try
' Thrown in the middle of expressions: their pending operands are dropped.
total = 0
For i = 1 To 5
  Try
    s = "a" & IntToStr(i) & IntToStr(Boom(i) + i * 2)
    total = total + 1000
  Catch E As EConvertError
    total = total + i
  End Try
Next
WriteLn("total ", total, " s=", s)
Try
  ReplacedInFinally()
Catch E As Exception
  WriteLn(E.ClassName, ": ", E.Message)
End Try
Rethrower(2)
