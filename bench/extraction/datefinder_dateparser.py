# Baseline of the date-finder benchmark: dateparser's search_dates (languages de and en) over
# the same page, timed inside this process after one warm-up call (which loads the language
# data). Prints the fastest run in seconds and the number of dates found.
import sys
import time
import warnings

warnings.filterwarnings("ignore")
from dateparser.search import search_dates

text = open(sys.argv[1], encoding="utf-8").read()
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
found = search_dates(text, languages=["de", "en"]) or []
best = None
for _ in range(runs):
    t0 = time.perf_counter()
    found = search_dates(text, languages=["de", "en"]) or []
    t = time.perf_counter() - t0
    best = t if best is None or t < best else best
print(best, len(found))
