# Raise and catch: a nested function raises, the function above catches it and raises half
# of them again, through a finally block, to the level above.
caught = reraised = cleaned = passed = 0


def check(i):
    global passed
    if i % 8 == 0:
        passed += 1
    else:
        raise ValueError("bad value")


def middle(i):
    global caught
    try:
        check(i)
    except ValueError:
        caught += 1
        if i % 2 == 1:
            raise


def outer(i):
    global cleaned, reraised
    try:
        try:
            middle(i)
        finally:
            cleaned += 1
    except Exception:
        reraised += 1


for i in range(1, 600001):
    outer(i)
print(caught, reraised, cleaned, passed)
