def run():
    s = 'a' * 400000
    n = 0
    for i in range(len(s)):
        if s[i] == 'a':
            n += 1
    return n
print(run())
