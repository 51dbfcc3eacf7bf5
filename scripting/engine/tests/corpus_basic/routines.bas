' Subs and functions: ByVal, ByRef and optional parameters, Return, function-name
' assignment, Exit Function, recursion, local constants.
Function Fib(n As Integer) As Integer
  If n < 2 Then
    Return n
  Else
    Fib = Fib(n - 1) + Fib(n - 2)
  End If
End Function

Function Fact(n As Integer) As Integer
  If n <= 1 Then
    Fact = 1
    Exit Function
  End If
  Fact = n * Fact(n - 1)
End Function

Sub Swap(ByRef a, ByRef b)
  Dim t
  t = a
  a = b
  b = t
End Sub

Function Greet(ByVal Name As String, Optional Greeting As String = "Hello", Optional Punct = "!") As String
  Greet = Greeting & ", " & Name & Punct
End Function

Function IsOdd(n As Integer) As Boolean
  If n = 0 Then IsOdd = False Else IsOdd = IsEven(n - 1)
End Function

Function IsEven(n As Integer) As Boolean
  If n = 0 Then Return True Else Return IsOdd(n - 1)
End Function

Function FirstAbove(Limit As Integer) As Integer
  Const Step_ = 7
  Dim i As Integer
  FirstAbove = -1
  For i = 0 To 100
    If i * Step_ > Limit Then Return i * Step_
  Next
End Function

Sub Fill(ByRef s As String, n As Integer)
  Dim i As Integer
  For i = 1 To n
    s = s & "*"
  Next
End Sub

Dim a, b
Dim s As String
Dim arr(2) As Integer

WriteLn(Fib(20))
WriteLn(Fact(10))
a = 1 : b = "two"
Swap a, b
WriteLn(a, " ", b)
WriteLn(Greet("World"))
WriteLn(Greet("Bob", "Hi"))
WriteLn(Greet("Eve", "Hey", "?"))
WriteLn(IsEven(10), " ", IsOdd(7))
WriteLn(FirstAbove(50))
s = ">"
Fill s, 3
WriteLn(s)
arr(1) = 5
Fill(s, arr(1))
WriteLn(s)
Swap arr[0], arr[1]
WriteLn(arr(0), " ", arr(1))
Result = "done"
