// Variant tables as a script class.
#include "foundation/nvUnicode.h"
#include "scripting/bindings/nvScriptLibraries_fastarray.h"
#include "scripting/engine/Binding.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

#include <string>

using namespace nv;

namespace {

// An object whose destruction the tests count.
struct Counted {
    // One counter for the whole process, so a test must set it to 0 before it counts.
    static inline int Freed = 0;
    ~Counted() { ++Freed; }
};

// The library is built on the first call and shared by all later engines. It is handed out as
// const, so the class has to be registered completely inside the initialiser.
std::shared_ptr<const engine::Library> counted_library() {
    static const auto lib = [] {
        auto l = std::make_shared<engine::Library>(u"counted");
        l->AddClass<Counted>(u"TCounted").AddOwnedConstructor<Counted>(u"Create");
        return std::shared_ptr<const engine::Library>(l);
    }();
    return lib;
}

// Runs Body with F: a new table; returns WriteLn output.
std::string run(const std::string &body, bool freeTable = true) {
    engine::Engine e;
    e.AddLibrary(TnvFastArrayScriptLibrary::Library());
    e.AddLibrary(counted_library());
    std::string out;
    e.Output = [&out](const String &s) { out += StringToUtf8(s) + "\n"; };
    e.SetSourceCode(Utf8ToString("var F, G: TnvFastArray; O: TCounted; V: Variant; I: Integer;\n"
                                 "begin\n F := TnvFastArray.Create;\n" +
                                 body + (freeTable ? "\n F.Free;" : "") + "\nend."));
    e.Execute();
    return out;
}

// Only script errors are turned into text; another kind of exception passes through and fails the
// test.
std::string error_of(const std::string &body) {
    try {
        run(body);
    } catch (const engine::ScriptError &e) {
        return StringToUtf8(e.Message());
    }
    return "no error";
}

// The first index is the column, the second the row, and F[..] reaches the same cells as
// F.Data[..]. Asking for 0 rows still gives 1. A whole number selects by position, but 1.0 is
// looked up as the name '1', which column 0 carries, so the text lands in F[0, 0]. GetColumnId
// gives -1 for an unknown name and returns a number as it is, even 7 in a table of two columns.
TEST(FastArrayScript, CellsByNumberAndNameThroughTheDefaultProperty) {
    EXPECT_EQ(run("WriteLn(F.Columns, ' ', F.Rows);"
                  "WriteLn(F.ReDim(3, 0), ' ', F.Columns, ' ', F.Rows);"
                  "F.ReDim(2, 3); F.ColumnName[1] := 'Name'; F.ColumnName[0] := '1';"
                  "F[0, 1] := 5; F['Name', 2] := 'x'; F.Data[1, 0] := 'y';"
                  "WriteLn(F.Data[0, 1], ' ', F[1, 2], ' ', F['Name', 0], ' ', F.ColumnName[1]);"
                  "F[1.0, 0] := 'via name 1';"
                  "WriteLn(F[0, 0], ' ', F.GetColumnId('Name'), ' ', F.GetColumnId('none'), ' ',"
                  " F.GetColumnId(7));"),
              "0 0\nTrue 3 1\n5 x y Name\nvia name 1 1 -1 7\n");
}

TEST(FastArrayScript, SortAndSearch) {
    // Column 0 starts as 10, 7, 4, 1. Sorting moves whole rows, so 1 comes first together with its
    // r3, and 7 is found at row 2. The second sort brings back r0 to r3, which puts r2 at row 2.
    EXPECT_EQ(
        run("F.ReDim(2, 4);"
            "for I := 0 to 3 do begin F[0, I] := 10 - I * 3; F[1, I] := 'r' + IntToStr(I); end;"
            "V := F.Sort(0); WriteLn(V >= 0);"
            "WriteLn(F[0, 0], ' ', F[1, 0], ' ', F.Search(0, 7), ' ', F.Search(0, 8));"
            "F.Sort(1, True); WriteLn(F.Search(1, 'r2'));"),
        "True\n1 r3 2 -1\n2\n");
    // Searching depends on an earlier sort of that column and raises without one.
    EXPECT_EQ(error_of("F.ReDim(1, 2); F.Search(0, 1);"), "column is not sorted");
}

TEST(FastArrayScript, WholeTableForms) {
    // The raw string carries column names, cells and size, so G needs no ReDim before it is
    // assigned. The array form has the column as its first dimension, and both upper bounds are 1
    // for a table of two by two.
    EXPECT_EQ(run("F.ReDim(2, 2); F[0, 0] := 1; F[1, 1] := 'b'; F.ColumnName[0] := 'A';"
                  "V := F.AsOleVarArray; WriteLn(VarArrayHighBound(V, 1), VarArrayHighBound(V, 2), "
                  "V[1, 1]);"
                  "G := TnvFastArray.Create; G.AsRawByteString := F.AsRawByteString;"
                  "WriteLn(G.ColumnName[0], G[0, 0], G[1, 1], G.Rows);"
                  "G.AsOleVarArray := V; WriteLn(G[1, 1]); G.Free;"),
              "11b\nA1b2\nb\n");
}

TEST(FastArrayScript, BadSizesIndexesAndObjectsRaise) {
    // Covers negative sizes, a product of ten thousand million cells, a size beyond 32 bits, and
    // rows, columns and names that do not exist. Only the raising is checked, not the wording.
    for (const char *body :
         {"F.ReDim(-1, 1);", "F.ReDim(1, -5);", "F.ReDim(100000, 100000);",
          "F.ReDim(5000000000, 1);", "F.ReDim(1, 1); V := F[0, 1];", "F.ReDim(1, 1); F[1, 0] := 2;",
          "F.ReDim(1, 1); V := F[0, -1];", "F.ReDim(1, 1); V := F['none', 0];",
          "F.ReDim(1, 1); V := F.ColumnName[3];"})
        EXPECT_NE(error_of(body), "no error") << body;
    EXPECT_NE(error_of("F.ReDim(1, 1); F.AddObject(0, 0, 5);").find("AddObject needs an object"),
              std::string::npos);
    EXPECT_NE(error_of("F.ReDim(1, 1); F.AddObject(0, 0, 'text');").find("object"),
              std::string::npos);
}

TEST(FastArrayScript, OwnedObjectsAreFreedByClearAndWithTheTable) {
    Counted::Freed = 0;
    // One object stays in its cell until Clear, the other loses its cell to the value 3. The count
    // is read after the run and must include both.
    EXPECT_EQ(run("F.ReDim(1, 2); WriteLn(F.AddObject(0, 0, TCounted.Create));"
                  "F.AddObject(0, 1, TCounted.Create); F[0, 1] := 3;"
                  "F.Clear; WriteLn(F.Columns);"),
              "True\n0\n");
    EXPECT_EQ(Counted::Freed, 2); // the overwritten cell no longer owned its object
    Counted::Freed = 0;
    // O still refers to the object when the table frees it. A count of exactly 1 shows that the
    // script variable does not free it a second time.
    run("F.ReDim(1, 1); O := TCounted.Create; F.AddObject(0, 0, O);");
    EXPECT_EQ(Counted::Freed, 1);
}

} // namespace
