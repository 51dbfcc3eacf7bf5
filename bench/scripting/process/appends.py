def run():
    s = ''
    for i in range(1, 200001):
        s = s + 'ab'
    return len(s)
print(run())
