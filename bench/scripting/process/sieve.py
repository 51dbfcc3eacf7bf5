def run():
    n = 2000000
    flags = [False, False] + [True] * (n - 1)
    i = 2
    while i * i <= n:
        if flags[i]:
            j = i * i
            while j <= n:
                flags[j] = False
                j += i
        i += 1
    count = 0
    for k in range(2, n + 1):
        if flags[k]:
            count += 1
    return count
print(run())
