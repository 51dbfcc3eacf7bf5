Rem Number texts: FormatFloat and Format round the decimal form half away from zero,
Rem Round stays banker's rounding, Format takes * widths.
WriteLn(FormatFloat("0.00", 0.125), " ", FormatFloat("0", 2.5), " ", FormatFloat("0.00", 1.005))
WriteLn(FormatFloat("#,##0.00", 1234567.895), " ", FormatFloat("0.0", -0.05))
WriteLn(Format("%.2f|%.1f|%.0f", [0.125, 0.25, 2.5]))
WriteLn(Format("[%*d] [%-*s] [%.*f]", [5, 42, 4, "ab", 1, 0.05]))
WriteLn(Round(0.5), " ", Round(1.5), " ", Round(2.5))
WriteLn(Format("%d", ["x"]))
