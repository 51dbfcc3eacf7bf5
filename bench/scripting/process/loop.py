def run():
    x = 0
    for i in range(1, 5000001):
        x = (x + i * 3) % 7919
    return x
print(run())
