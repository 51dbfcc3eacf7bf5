local function attract(a, o, s)
  local dx = o.X - a.X
  local dy = o.Y - a.Y
  local d2 = dx * dx + dy * dy + 0.01
  local f = o.Mass / (d2 * math.sqrt(d2)) * s / 1000
  a.VX = a.VX + dx * f
  a.VY = a.VY + dy * f
  if d2 < 4 then
    a.Hits = a.Hits + 1
  end
end

local function move(a)
  a.X = a.X + a.VX
  a.Y = a.Y + a.VY
end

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
        attract(b[i], b[j], s)
      end
    end
  end
  for i = 0, n - 1 do
    move(b[i])
  end
end
local e, h = 0.0, 0
for i = 0, n - 1 do
  local a = b[i]
  e = e + a.Mass * (a.VX * a.VX + a.VY * a.VY)
  h = h + a.Hits
end
print(string.format("%.6f %d", e, h))
