// TnvDataObject and TnvObjectContainer: names, values, ownership; and the script classes
// over the engine's object handles.
#include "net/nvNetScriptClasses.h"
#include "net/nvObjectContainer.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvSysUtils.h"
#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

// An object that counts how often it is freed.
class Probe : public VarObject {
public:
    explicit Probe(int &frees) : frees_(frees) {}

protected:
    void Destroying() override { ++frees_; }

private:
    int &frees_;
};

std::vector<String> listOf(const TStrings &l) {
    std::vector<String> r;
    for (int i = 0; i < l.GetCount(); ++i)
        r.push_back(l.Get(i));
    return r;
}

TEST(TnvDataObject, NamesIgnoreCaseAndKindsStayApart) {
    int frees = 0; // outlives d, whose end frees the probe
    TnvDataObject d;
    d.SetProperty(u"Amount", Variant(int32_t(5)));
    EXPECT_EQ(d.GetProperty(u"AMOUNT").AsInteger(), 5);
    d.SetProperty(u"nothing", Null());
    EXPECT_TRUE(d.GetValue(u"Nothing", Variant(int32_t(1))).IsNull());
    EXPECT_EQ(d.GetValue(u"missing", Variant(int32_t(1))).AsInteger(), 1);
    EXPECT_TRUE(d.GetProperty(u"missing").IsNull());

    TnvObjectRef obj(new Probe(frees));
    d.AddObject(u"obj", obj.get(), false);
    EXPECT_TRUE(d.GetProperty(u"OBJ").IsNull());
    EXPECT_EQ(d.GetObject(u"Obj"), obj.get());
    EXPECT_EQ(d.GetObject(u"amount"), nullptr);
    EXPECT_FALSE(d.IsObjectAssigned(u"amount"));
    EXPECT_TRUE(d.IsObjectAssigned(u"obj"));
    EXPECT_TRUE(d.PropertyExists(u"OBJ"));
    EXPECT_FALSE(d.PropertyExists(u"nope"));
    EXPECT_EQ(d.Count(), 3);
    TStringList names;
    names.Add(u"stale");
    d.GetPropertyList(names);
    EXPECT_EQ(listOf(names), (std::vector<String>{u"AMOUNT", u"NOTHING", u"OBJ"}));
}

TEST(TnvDataObject, FreesOwnedObjectsOnce) {
    int frees = 0;
    TnvObjectRef a(new Probe(frees)), b(new Probe(frees)), c(new Probe(frees));
    {
        TnvDataObject d;
        d.SetObject(u"a", a.get());
        d.SetOwnObjects(false);
        d.RemoveProperty(u"a"); // ownership follows OwnObjects at removal: not freed
        EXPECT_EQ(frees, 0);
        d.SetObject(u"a", a.get());
        d.SetOwnObjects(true);
        d.RemoveProperty(u"A");
        EXPECT_EQ(frees, 1);
        EXPECT_TRUE(a->IsDead());

        d.AddObject(u"b", b.get(), false);
        d.Clear();
        EXPECT_FALSE(b->IsDead());

        // A replaced owned object is freed, unless the same object is stored again.
        d.AddObject(u"c", c.get(), true);
        d.AddObject(u"c", c.get(), true);
        EXPECT_FALSE(c->IsDead());
        d.SetProperty(u"c", Variant(int32_t(1)));
        EXPECT_TRUE(c->IsDead());
        EXPECT_EQ(frees, 2);

        // An object freed elsewhere first is not freed again.
        d.AddObject(u"b", b.get(), true);
        b->Free();
        EXPECT_FALSE(d.IsObjectAssigned(u"b"));
    }
    EXPECT_EQ(frees, 3);
}

TEST(TnvObjectContainer, NamesAndOwnership) {
    int frees = 0;
    TnvObjectRef a(new Probe(frees)), b(new Probe(frees));
    TnvObjectContainer box;
    String generated = box.Add(u"", a.get());
    EXPECT_EQ(generated.size(), 32u);
    for (char16_t ch : generated)
        EXPECT_TRUE((ch >= u'0' && ch <= u'9') || (ch >= u'A' && ch <= u'F'));
    EXPECT_TRUE(box.Exists(generated));
    EXPECT_EQ(box.Add(u"Doc", b.get()), u"Doc");
    EXPECT_FALSE(box.Exists(u"doc"));
    try {
        box.Add(u"Doc", a.get());
        FAIL();
    } catch (const Exception &e) {
        EXPECT_EQ(e.Message(), u"object Doc already exists");
    }
    EXPECT_THROW(box.AddDataObject(u"Doc"), Exception);
    EXPECT_EQ(box.Count(), 2);
    EXPECT_THROW(box.SetObject(u"unknown", a.get()), EListError);
    box.Remove(u"unknown");

    TnvDataObject *data = box.AddDataObject(u"data");
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(DataObjectOf(box.GetObject(u"data")), data);
    data->AddObject(u"inner", a.get(), true);

    TStringList items;
    box.GetItemList(items);
    EXPECT_EQ(listOf(items), (std::vector<String>{generated, u"Doc", u"data"}));

    box.SetObject(u"Doc", b.get()); // the same object: kept
    EXPECT_FALSE(b->IsDead());
    box.Remove(u"data"); // frees the data object, which frees its own object
    EXPECT_TRUE(a->IsDead());
    box.SetOwnObjects(false);
    box.Clear();
    EXPECT_FALSE(b->IsDead());
    EXPECT_EQ(frees, 1);
}

// Runs a script with the classes registered; returns its output lines.
String runScript(const std::string &source) {
    engine::Engine e;
    e.AddLibrary(NetScriptClasses());
    String out;
    e.Output = [&out](const String &s) { out += s + u"\n"; };
    e.SetSourceCode(Utf8ToString(source));
    e.Execute();
    return out;
}

TEST(TnvDataObjectScript, ScriptsUseTheClasses) {
    String out = runScript(R"(
var box, d, inner, names;
begin
  box := TnvObjectContainer.Create;
  d := box.AddDataObject('first');
  d.SetProperty('Total', 12);
  d.Properties['Name'] := 'x';
  inner := TnvDataObject.Create;
  d.AddObject('Inner', inner, True);
  WriteLn(IntToStr(d.Count) + ' ' + IntToStr(d.GetProperty('TOTAL')) + ' ' + d.Properties['name']);
  names := TStringList.Create;
  d.GetPropertyList(names);
  WriteLn(names.Text);
  box.GetItemList(names);
  WriteLn(names.Text);
  WriteLn(BoolToStr(d.IsObjectAssigned('inner'), True));
  inner.Free;
  WriteLn(BoolToStr(d.IsObjectAssigned('inner'), True));
  box.Remove('first');
  box.Free;
  WriteLn('done');
end.
)");
    EXPECT_EQ(out, u"3 12 x\nTOTAL\r\nNAME\r\nINNER\r\n\nfirst\r\n\nTrue\nFalse\ndone\n");
}

TEST(TnvDataObjectScript, FreedObjectsAreNeverFreedTwiceNorUsed) {
    // The container frees the data object it made; the script's handle then reports a freed
    // object instead of touching freed memory.
    EXPECT_THROW(runScript(R"(
var box, d;
begin
  box := TnvObjectContainer.Create;
  d := box.AddDataObject('');
  box.Free;
  d.SetProperty('a', 1);
end.
)"),
                 engine::ScriptError);
    // A script frees an object the container owns, then the container is cleared.
    EXPECT_EQ(runScript(R"(
var box, d, name;
begin
  box := TnvObjectContainer.Create;
  d := TnvDataObject.Create;
  name := box.Add('', d);
  d.Free;
  box.Clear;
  box.Free;
  WriteLn(IntToStr(Length(name)));
end.
)"),
              u"32\n");
    EXPECT_THROW(
        runScript("var d; begin d := TnvDataObject.Create; d.AddObject('x', 5, True); end."),
        engine::ScriptError);
}

} // namespace
