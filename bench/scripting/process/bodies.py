import math


class Body:
    __slots__ = ("X", "Y", "VX", "VY", "Mass", "Hits")


n, steps = 300, 20
b = []
for i in range(n):
    o = Body()
    o.X = (i % 17) * 1.5 + i / 7
    o.Y = (i % 13) * 2.25 - i / 11
    o.VX = 0.0
    o.VY = 0.0
    o.Mass = float(1 + i % 5)
    o.Hits = 0
    b.append(o)
for s in range(1, steps + 1):
    for i in range(n):
        for j in range(n):
            if i != j:
                dx = b[j].X - b[i].X
                dy = b[j].Y - b[i].Y
                d2 = dx * dx + dy * dy + 0.01
                f = b[j].Mass / (d2 * math.sqrt(d2)) * s / 1000
                b[i].VX = b[i].VX + dx * f
                b[i].VY = b[i].VY + dy * f
                if d2 < 4:
                    b[i].Hits = b[i].Hits + 1
    for i in range(n):
        b[i].X = b[i].X + b[i].VX
        b[i].Y = b[i].Y + b[i].VY
e, h = 0.0, 0
for i in range(n):
    e = e + b[i].Mass * (b[i].VX * b[i].VX + b[i].VY * b[i].VY)
    h = h + b[i].Hits
print("%.6f %d" % (e, h))
