local s = '  Invoice 2024-0042: amount due  '
local total = 0
local function trim(x) return (x:gsub('^%s+', ''):gsub('%s+$', '')) end
for i = 1, 300000 do
  local t = string.upper(trim(string.sub(s, 3, 22)))
  total = total + (string.find(t, '0042', 1, true) or 0) + #t
end
print(total)
