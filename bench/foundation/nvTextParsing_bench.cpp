// Date, time-stamp and number readers: typical inputs, and hostile inputs of growing size to
// show linear cost. Baseline: one plain pass over the same text (counting a character).
#include "foundation/nvConversion.h"
#include "foundation/nvDateTime.h"
#include "foundation/nvExceptions.h"
#include "foundation/nvStrToFloatConverter.h"

#include <benchmark/benchmark.h>

#include <algorithm>

using namespace nv;

static void BM_BaselineCountChars(benchmark::State &state) {
    const String text(size_t(state.range(0)), u'h');
    for (auto _ : state)
        benchmark::DoNotOptimize(std::count(text.begin(), text.end(), u'#'));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BaselineCountChars)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();

static void BM_TimeStampStrToDateTime(benchmark::State &state) {
    const String stamp = u"000B4522h0240C840h";
    for (auto _ : state)
        benchmark::DoNotOptimize(TnvDateTime::TimeStampStrToDateTime(stamp));
}
BENCHMARK(BM_TimeStampStrToDateTime);

static void BM_StrToDateTimeExt(benchmark::State &state) {
    const String text = u"Date: 15.03.2023 10:30 Uhr";
    const std::vector<String> dates = {u"yyyy-mm-dd", u"dd.mm.yyyy"},
                              times = {u"hh:nn:ss", u"hh:nn"};
    for (auto _ : state)
        benchmark::DoNotOptimize(TnvDateTime::StrToDateTimeExt(text, dates, times, 0));
}
BENCHMARK(BM_StrToDateTimeExt);

static void BM_TolerantStrToFloat(benchmark::State &state) {
    const String text = u"12.345.678,90";
    for (auto _ : state)
        benchmark::DoNotOptimize(TnvStrToFloatConverter::StrToFloat(text, 0, false, true));
}
BENCHMARK(BM_TolerantStrToFloat);

// A broken stamp made only of markers: every nested level is bounded, so the cost grows
// linearly with the text.
static void BM_StrToTimeStampHostile(benchmark::State &state) {
    const String text(size_t(state.range(0)), u'h');
    for (auto _ : state) {
        TTimeStamp ts;
        benchmark::DoNotOptimize(TnvDateTime::StrToTimeStamp(text, ts));
    }
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_StrToTimeStampHostile)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();

static void BM_TolerantStrToFloatLong(benchmark::State &state) {
    String text = u"1";
    while (text.size() < size_t(state.range(0)))
        text += u".234";
    text += u",5";
    for (auto _ : state)
        benchmark::DoNotOptimize(TnvStrToFloatConverter::StrToFloat(text, 0, false, false));
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_TolerantStrToFloatLong)->RangeMultiplier(10)->Range(1000, 1000000)->Complexity();

BENCHMARK_MAIN();
