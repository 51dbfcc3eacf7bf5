import math


class Body:
    __slots__ = ("X", "Y", "VX", "VY", "Mass", "Hits")


def attract(a, o, s):
    dx = o.X - a.X
    dy = o.Y - a.Y
    d2 = dx * dx + dy * dy + 0.01
    f = o.Mass / (d2 * math.sqrt(d2)) * s / 1000
    a.VX = a.VX + dx * f
    a.VY = a.VY + dy * f
    if d2 < 4:
        a.Hits = a.Hits + 1


def move(a):
    a.X = a.X + a.VX
    a.Y = a.Y + a.VY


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
                attract(b[i], b[j], s)
    for i in range(n):
        move(b[i])
e, h = 0.0, 0
for i in range(n):
    a = b[i]
    e = e + a.Mass * (a.VX * a.VX + a.VY * a.VY)
    h = h + a.Hits
print("%.6f %d" % (e, h))
