' A Basic unit that uses a Pascal unit; Pascal scripts use it in turn.
Uses TextUtil

Const Greeting = "Hi"
Dim Uses_ As Integer

Function Shout(s As String) As String
  Uses_ = Uses_ + 1
  Return Bracket(UpperCase(s)) & "!"
End Function

Sub AddOne(ByRef n)
  n = n + 1
End Sub

Uses_ = 10
