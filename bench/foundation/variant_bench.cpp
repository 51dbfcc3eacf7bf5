// Variant arithmetic, comparison and text conversions against the same work on plain C++
// types (int64_t, double, std::u16string), measured in the same run.
#include "foundation/nvSysUtils.h"
#include "foundation/nvVariant.h"

#include <benchmark/benchmark.h>

#include <charconv>
#include <string>
#include <vector>

using namespace nv;

namespace {

constexpr int kN = 1024;

std::vector<Variant> intVariants() {
    std::vector<Variant> v;
    for (int i = 0; i < kN; ++i)
        v.emplace_back(i % 1000);
    return v;
}

std::vector<Variant> doubleVariants() {
    std::vector<Variant> v;
    for (int i = 0; i < kN; ++i)
        v.emplace_back(i * 0.25);
    return v;
}

// ---- arithmetic ----

void BM_Variant_IntAdd(benchmark::State &st) {
    auto xs = intVariants();
    for (auto _ : st) {
        Variant sum = 0;
        for (const Variant &x : xs)
            sum = sum + x;
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_IntAdd);

// The same sum written in place, as a VM register update.
void BM_Variant_IntAddInto(benchmark::State &st) {
    auto xs = intVariants();
    for (auto _ : st) {
        Variant sum = 0;
        for (const Variant &x : xs)
            VarAddInto(sum, sum, x);
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_IntAddInto);

void BM_Plain_Int64Add(benchmark::State &st) {
    std::vector<int64_t> xs;
    for (int i = 0; i < kN; ++i)
        xs.push_back(i % 1000);
    for (auto _ : st) {
        int64_t sum = 0;
        for (int64_t x : xs) {
            sum += x;
            benchmark::DoNotOptimize(sum);
        }
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_Int64Add);

void BM_Variant_DoubleMulAdd(benchmark::State &st) {
    auto xs = doubleVariants();
    Variant k = 1.0001;
    for (auto _ : st) {
        Variant acc = 0.0;
        for (const Variant &x : xs)
            acc = acc * k + x;
        benchmark::DoNotOptimize(acc);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_DoubleMulAdd);

void BM_Plain_DoubleMulAdd(benchmark::State &st) {
    std::vector<double> xs;
    for (int i = 0; i < kN; ++i)
        xs.push_back(i * 0.25);
    double k = 1.0001;
    benchmark::DoNotOptimize(k);
    for (auto _ : st) {
        double acc = 0;
        for (double x : xs) {
            acc = acc * k + x;
            benchmark::DoNotOptimize(acc);
        }
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_DoubleMulAdd);

// Integer plus double: the out-of-line mixed path.
void BM_Variant_MixedAdd(benchmark::State &st) {
    auto xs = intVariants();
    for (auto _ : st) {
        Variant sum = 0.5;
        for (const Variant &x : xs)
            sum = sum + x;
        benchmark::DoNotOptimize(sum);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_MixedAdd);

void BM_Plain_MixedAdd(benchmark::State &st) {
    std::vector<int64_t> xs;
    for (int i = 0; i < kN; ++i)
        xs.push_back(i % 1000);
    for (auto _ : st) {
        double sum = 0.5;
        for (int64_t x : xs) {
            sum += static_cast<double>(x);
            benchmark::DoNotOptimize(sum);
        }
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_MixedAdd);

void BM_Variant_IntCompare(benchmark::State &st) {
    auto xs = intVariants();
    Variant limit = 500;
    for (auto _ : st) {
        int n = 0;
        for (const Variant &x : xs)
            n += x < limit;
        benchmark::DoNotOptimize(n);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_IntCompare);

void BM_Plain_IntCompare(benchmark::State &st) {
    std::vector<int64_t> xs;
    for (int i = 0; i < kN; ++i)
        xs.push_back(i % 1000);
    int64_t limit = 500;
    benchmark::DoNotOptimize(limit);
    for (auto _ : st) {
        int n = 0;
        for (int64_t x : xs) {
            n += x < limit;
            benchmark::DoNotOptimize(n);
        }
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_IntCompare);

// ---- text conversions ----

String plainIntToText(int64_t v) {
    char buf[24];
    auto r = std::to_chars(buf, buf + sizeof buf, v);
    return String(buf, r.ptr);
}

void BM_Variant_IntToString(benchmark::State &st) {
    auto xs = intVariants();
    for (auto _ : st)
        for (const Variant &x : xs)
            benchmark::DoNotOptimize(x.AsString());
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_IntToString);

void BM_Plain_IntToString(benchmark::State &st) {
    for (auto _ : st)
        for (int64_t i = 0; i < kN; ++i)
            benchmark::DoNotOptimize(plainIntToText(i % 1000));
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_IntToString);

void BM_Variant_DoubleToString(benchmark::State &st) {
    const ScopedFormatSettings invariant(TFormatSettings::Invariant());
    auto xs = doubleVariants();
    for (auto _ : st)
        for (const Variant &x : xs)
            benchmark::DoNotOptimize(x.AsString());
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_DoubleToString);

// Shortest round-trip text of the double, widened to UTF-16.
void BM_Plain_DoubleToString(benchmark::State &st) {
    for (auto _ : st)
        for (int i = 0; i < kN; ++i) {
            char buf[32];
            auto r = std::to_chars(buf, buf + sizeof buf, i * 0.25);
            benchmark::DoNotOptimize(String(buf, r.ptr));
        }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_DoubleToString);

void BM_Variant_StringToDouble(benchmark::State &st) {
    const ScopedFormatSettings invariant(TFormatSettings::Invariant());
    std::vector<Variant> xs;
    for (int i = 0; i < kN; ++i)
        xs.emplace_back(plainIntToText(i) + u".25");
    for (auto _ : st)
        for (const Variant &x : xs)
            benchmark::DoNotOptimize(x.AsDouble());
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_StringToDouble);

void BM_Plain_StringToDouble(benchmark::State &st) {
    std::vector<String> xs;
    for (int i = 0; i < kN; ++i)
        xs.push_back(plainIntToText(i) + u".25");
    for (auto _ : st)
        for (const String &x : xs) {
            char buf[64];
            size_t n = 0;
            for (char16_t c : x)
                buf[n++] = static_cast<char>(c);
            double d = 0;
            std::from_chars(buf, buf + n, d);
            benchmark::DoNotOptimize(d);
        }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_StringToDouble);

// ---- strings ----

void BM_Variant_StringAppend(benchmark::State &st) {
    Variant piece = u"abc";
    for (auto _ : st) {
        Variant s = u"";
        for (int i = 0; i < kN; ++i)
            s += piece;
        benchmark::DoNotOptimize(s);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_StringAppend);

void BM_Plain_StringAppend(benchmark::State &st) {
    String piece = u"abc";
    for (auto _ : st) {
        String s;
        for (int i = 0; i < kN; ++i)
            s += piece;
        benchmark::DoNotOptimize(s);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_StringAppend);

// Copying a 200-character text: a ref-count bump against a deep copy.
void BM_Variant_StringCopy(benchmark::State &st) {
    Variant text = String(200, u'x');
    for (auto _ : st) {
        Variant c = text;
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Variant_StringCopy);

void BM_Plain_StringCopy(benchmark::State &st) {
    String text(200, u'x');
    for (auto _ : st) {
        String c = text;
        benchmark::DoNotOptimize(c);
    }
}
BENCHMARK(BM_Plain_StringCopy);

void BM_Variant_StringEquals(benchmark::State &st) {
    std::vector<Variant> xs;
    for (int i = 0; i < kN; ++i)
        xs.emplace_back(u"key" + plainIntToText(i % 64));
    Variant probe = u"key42";
    for (auto _ : st) {
        int n = 0;
        for (const Variant &x : xs)
            n += x == probe;
        benchmark::DoNotOptimize(n);
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Variant_StringEquals);

void BM_Plain_StringEquals(benchmark::State &st) {
    std::vector<String> xs;
    for (int i = 0; i < kN; ++i)
        xs.push_back(u"key" + plainIntToText(i % 64));
    String probe = u"key42";
    for (auto _ : st) {
        int n = 0;
        for (const String &x : xs) {
            n += x == probe;
            benchmark::DoNotOptimize(n);
        }
    }
    st.SetItemsProcessed(st.iterations() * kN);
}
BENCHMARK(BM_Plain_StringEquals);

} // namespace

BENCHMARK_MAIN();
