local n, steps = 300, 20
local b = {}
for i = 0, n - 1 do
  b[i] = {X = (i % 17) * 1.5 + i / 7, Y = (i % 13) * 2.25 - i / 11, VX = 0.0, VY = 0.0,
          Mass = 1.0 + i % 5, Hits = 0}
end
for s = 1, steps do
  for i = 0, n - 1 do
    for j = 0, n - 1 do
      if i ~= j then
        local dx = b[j].X - b[i].X
        local dy = b[j].Y - b[i].Y
        local d2 = dx * dx + dy * dy + 0.01
        local f = b[j].Mass / (d2 * math.sqrt(d2)) * s / 1000
        b[i].VX = b[i].VX + dx * f
        b[i].VY = b[i].VY + dy * f
        if d2 < 4 then
          b[i].Hits = b[i].Hits + 1
        end
      end
    end
  end
  for i = 0, n - 1 do
    b[i].X = b[i].X + b[i].VX
    b[i].Y = b[i].Y + b[i].VY
  end
end
local e, h = 0.0, 0
for i = 0, n - 1 do
  e = e + b[i].Mass * (b[i].VX * b[i].VX + b[i].VY * b[i].VY)
  h = h + b[i].Hits
end
print(string.format("%.6f %d", e, h))
