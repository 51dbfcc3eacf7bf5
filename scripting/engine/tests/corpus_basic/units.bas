' Units named in Uses resolve against the unit scripts the host added, of either dialect;
' several Uses lines; qualified and unqualified names; initialisation runs once, first.
Uses Classes, MathUtil
Imports TextUtil

WriteLn(Triple(5))
WriteLn(MathUtil.Triple(7))
WriteLn(Bracket(IntToStr(Factor)))
WriteLn("calls ", Calls)
MathUtil.Calls = 0
WriteLn(TextUtil.Bracket("x"), " ", MathUtil.Calls)
