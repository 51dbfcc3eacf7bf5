def run():
    s = '  Invoice 2024-0042: amount due  '
    total = 0
    for i in range(300000):
        t = s[2:22].strip().upper()
        total += t.find('0042') + 1 + len(t)
    return total
print(run())
