local s = string.rep('a', 400000)
local n = 0
for i = 1, #s do
  if string.sub(s, i, i) == 'a' then n = n + 1 end
end
print(n)
