var i: Integer;
while True do Inc(i);