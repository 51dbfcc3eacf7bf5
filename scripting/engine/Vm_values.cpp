// Vm: value helpers of the instructions: ordinal steps, sets held in arrays, arrays of
// arrays (nested indexing, creation, filling with record copies) and element counts.
#include "scripting/engine/Vm.h"

#include "scripting/engine/Binding.h"

namespace nv::engine {

// A string of exactly one character steps by its character code and stays a string: "a" with delta
// 1 gives "b". Everything else, empty and longer strings included, goes to VarAdd.
Variant StepOrdinal(const Variant &v, const Variant &delta) {
    const Variant &d = v.Deref();
    if (d.IsString()) {
        String s = VarToStr(d);
        if (s.size() == 1) {
            int64_t c = int64_t(s[0]) + delta.AsInt64();
            // The sum is checked while still 64 bits wide; Char(c) would drop the high bits, so
            // stepping 0xFFFF by 1 would give character 0 instead of an error.
            if (c < 0 || c > 0xFFFF)
                throw ERangeError(std::string_view("Range check error"));
            return Variant(String(1, Char(c)));
        }
    }
    return VarAdd(d, delta);
}

namespace {

// Linear search; with n = 0 data is not read, so the pointer of an empty vector will do.
bool setHas(const Variant *data, size_t n, const Variant &x) {
    for (size_t k = 0; k < n; ++k)
        if (VarSameValue(data[k], x))
            return true;
    return false;
}

} // namespace

// The array's own dimensions use up the first indexes and the rest apply to the element found
// there. For a one-dimensional array of arrays and indexes {1, 0}, dims is 1: element 1 is
// fetched, then the call repeats on it with {0}.
Variant GetNested(const Variant &arr, const int32_t *ix, int count) {
    int dims = VarArrayDimCount(arr);
    if (count <= dims)
        return VarArrayGet(arr, ix, count);
    Variant inner = VarArrayGet(arr, ix, dims);
    const Variant &d = inner.Deref();
    if (!d.IsArray())
        throw EVariantNotAnArrayError(std::string_view("Variant is not an array"));
    return GetNested(d, ix + dims, count - dims);
}

void PutNested(Variant &arr, const Variant &value, const int32_t *ix, int count) {
    int dims = VarArrayDimCount(arr);
    if (count <= dims) {
        VarArrayPut(arr, value, ix, count);
        return;
    }
    // Take the inner array out while changing it, so that it is not shared and the put does
    // not copy it.
    Variant inner = VarArrayGet(arr, ix, dims);
    // Checked before the slot is emptied, so this error leaves arr unchanged.
    if (!inner.IsArray())
        throw EVariantNotAnArrayError(std::string_view("Variant is not an array"));
    VarArrayPut(arr, Variant(), ix, dims);
    try {
        PutNested(inner, value, ix + dims, count - dims);
    } catch (...) {
        // The inner array goes back in place; the failure goes on to the caller.
        VarArrayPut(arr, inner, ix, dims);
        throw;
    }
    VarArrayPut(arr, inner, ix, dims);
}

// Needs at least one bound. Outer levels have variant elements so that they can hold arrays; only
// the innermost level has type elem. Bounds 0..1 and 0..2 give two slots, each with its own array
// of three.
Variant NewNestedArray(const VarArrayBound *bounds, int dims, TVarType elem) {
    if (dims == 1)
        return VarArrayCreate(std::vector<VarArrayBound>{bounds[0]}, elem);
    Variant arr = VarArrayCreate(std::vector<VarArrayBound>{bounds[0]}, varVariant);
    for (int32_t k = bounds[0].LowBound; k <= bounds[0].HighBound; ++k)
        VarArrayPut(arr, NewNestedArray(bounds + 1, dims - 1, elem), {k});
    return arr;
}

// Overwrites every innermost element. A record prototype is cloned for each one, so that changing
// one element does not change another; any other prototype is assigned as it is.
void FillWithCopies(Variant &arr, const Variant &proto,
                    const std::shared_ptr<const Library> &owner) {
    auto *rec =
        proto.VType() == varDispatch ? dynamic_cast<RecordObject *>(proto.RawObject()) : nullptr;
    int32_t lo = VarArrayLowBound(arr, 1), hi = VarArrayHighBound(arr, 1);
    for (int32_t k = lo; k <= hi; ++k) {
        Variant e = VarArrayGet(arr, {k});
        // Emptied first for the same reason as in PutNested: a nested array should not be shared
        // while the recursive call changes it.
        VarArrayPut(arr, Variant(), {k});
        if (e.IsArray()) {
            FillWithCopies(e, proto, owner);
        } else if (rec) {
            RecordObject *copy = rec->Clone();
            copy->SetOwner(owner);
            e = Variant(static_cast<VarObject *>(copy));
        } else {
            e = proto;
        }
        VarArrayPut(arr, e, {k});
    }
}

// Unlike FillWithCopies, this keeps elements that already have a value and sets no owner on the
// clones. It does nothing unless proto holds a record and arr has exactly one dimension.
void FillEmptyWithCopies(Variant &arr, const Variant &proto) {
    auto *rec = dynamic_cast<RecordObject *>(proto.RawObject());
    if (!rec || VarArrayDimCount(arr) != 1)
        return;
    int32_t lo = VarArrayLowBound(arr, 1), hi = VarArrayHighBound(arr, 1);
    for (int32_t k = lo; k <= hi; ++k) {
        Variant e = VarArrayGet(arr, {k});
        if (e.IsArray()) {
            VarArrayPut(arr, Variant(), {k});
            FillEmptyWithCopies(e, proto);
            VarArrayPut(arr, e, {k});
        } else if (e.IsEmpty()) {
            VarArrayPut(arr, Variant(static_cast<VarObject *>(rec->Clone())), {k});
        }
    }
}

uint64_t ElementCount(const std::vector<VarArrayBound> &bounds) {
    uint64_t n = 1;
    for (const VarArrayBound &b : bounds) {
        // Widened before subtracting, because the full 32-bit index range has 2^32 elements, which
        // an int32_t cannot hold.
        int64_t len = int64_t(b.HighBound) - b.LowBound + 1;
        if (len <= 0)
            return 0;
        // Dividing first detects the overflow without causing it. With two dimensions of 2^32
        // elements, n is 2^32 and the quotient 2^32 - 1, so the count saturates.
        if (n > UINT64_MAX / uint64_t(len))
            return UINT64_MAX;
        n *= uint64_t(len);
    }
    return n;
}

// Order and duplicates do not matter in comparisons: [1, 1, 2] equals [2, 1], since each is a
// subset of the other.
Variant SetOperation(Opcode op, const Variant &a, const Variant &b) {
    const std::vector<Variant> aAll = VarArrayElements(a), bAll = VarArrayElements(b);
    const size_t na = aAll.size(), nb = bAll.size();
    const Variant *da = aAll.data(), *db = bAll.data();
    auto subset = [](const Variant *x, size_t nx, const Variant *y, size_t ny) {
        for (size_t k = 0; k < nx; ++k)
            if (!setHas(y, ny, x[k]))
                return false;
        return true;
    };
    switch (op) {
    case OP_EQ:
        return Variant(subset(da, na, db, nb) && subset(db, nb, da, na));
    case OP_NE:
        return Variant(!(subset(da, na, db, nb) && subset(db, nb, da, na)));
    case OP_LE:
        return Variant(subset(da, na, db, nb));
    case OP_GE:
        return Variant(subset(db, nb, da, na));
    default:
        break;
    }
    // Union keeps every element of a, intersection those also in b, difference those not in
    // b; the union then adds b's others.
    std::vector<Variant> out;
    for (size_t k = 0; k < na; ++k) {
        // For OP_MUL the element must be in b; for the difference the comparison flips and it must
        // not be. With a = [1, 2, 3] and b = [2, 4], the product is [2], the difference [1, 3] and
        // the union [1, 2, 3, 4].
        bool keep = op == OP_ADD || (op == OP_MUL) == setHas(db, nb, da[k]);
        if (keep && !setHas(out.data(), out.size(), da[k]))
            out.push_back(da[k]);
    }
    if (op == OP_ADD)
        for (size_t k = 0; k < nb; ++k)
            if (!setHas(out.data(), out.size(), db[k]))
                out.push_back(db[k]);
    return VarArrayOf(out);
}

} // namespace nv::engine
