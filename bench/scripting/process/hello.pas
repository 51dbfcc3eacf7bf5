WriteLn('Hello, world');
