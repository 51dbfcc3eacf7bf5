# Baseline of the date-finding benchmark: the same pattern sets run by Python's re over the
# same text (lower-cased first, as the system does). Prints the fastest run in seconds.
import re
import sys
import time

N4 = r"([0-9]{1,2}[./\-]{1,1}[0-9]{1,2}[./\-]{1,1}(1|2)[0-9]{3,3})"
N2 = r"([0-9]{1,2}[./\-]{1,1}[0-9]{1,2}[./\-]{1,1}[0-9]{2,2})"
DE = r"([0-9]{1,2}[./\- ]{0,2}(januar|febuar|märz|april|mai|juni|juli|august|september|oktober|november|dezember)[./\- ]{0,2}(1|2)[0-9]{3,3})"
FRS = r"([0-9]{1,2}[./\- ]{0,2}(jan|fév|mar|avr|mai|jui|jul|aoû|sep|oct|nov|déc)[./\- ]{0,2}(1|2)[0-9]{3,3})"
FR = r"([0-9]{1,2}[./\-]{1,1}(janvier|février|mars|avril|mai|juin|juillet|août|septembre|octobre|novembre|décembre)[./\- ]{1,1}(1|2)[0-9]{3,3})"
ENS = r"([0-9]{1,2}[./\-]{1,1}(jan|feb|mar|apr|mar|jun|jul|aug|sep|oct|nov|dec)[./\- ]{1,2}(1|2)[0-9]{3,3})"
EN = r"([0-9]{1,2}[./\-]{1,1}(january|febuary|marche|april|may|juni|juli|august|september|october|november|december)[./\- ]{1,1}(1|2)[0-9]{3,3})"
IT = r"([0-9]{1,2}[./\-]{1,1}(gennaio|febbraio|marzo|aprile|maggio|giugno|luglio|agosto|settembre|ottobre|novembre|dicembre)[./\- ]{1,1}(1|2)[0-9]{3,3})"
ESS = r"([0-9]{1,2}[./\-]{1,1}(ene|feb|mar|abr|may|jun|jul|ago|sep|oct|nov|dic)[./\- ]{1,2}(1|2)[0-9]{3,3})"
ES = r"([0-9]{1,2}[./\-]{1,1}(enero|febrero|marzo|abril|mayo|junio|julio|agosto|septiembre|octubre|noviembre|diciembre)[./\- ]{1,1}(1|2)[0-9]{3,3})"

SETS = [re.compile("|".join(s)) for s in
        ([N4, N2, DE, FRS], [N4, N2, EN, ENS], [FR, ENS], [IT, ESS], [ES, ESS])]

text = open(sys.argv[1], encoding="utf-8").read()
runs = int(sys.argv[2]) if len(sys.argv) > 2 else 5
best = None
for _ in range(runs):
    t0 = time.perf_counter()
    low = text.lower()
    found = [m.group(0) for s in SETS for m in s.finditer(low)]
    t = time.perf_counter() - t0
    best = t if best is None or t < best else best
print(best, len(found))
