// Script threads: lookups, parameters, failing and never-started threads, priorities, the
// script class, and script nodes through the shared store.
#include "scripting/nvScriptThread.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbConnection.h"
#include "platform/db/nvDbSchema.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptManagerEvo2.h"
#include "scripting/nvScriptManagerEvo2_internal.h"
#include "scripting/nvScripterEvo2.h"
#include "scripting/nvScriptingSeams.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <mutex>

namespace nv {
namespace {

namespace fs = std::filesystem;

// N is not declared in the script. A test supplies it with AddThreadParameter, Start runs
// nvThread, and the function's value comes back through GetThreadResult. A thread without N is
// therefore not a valid use of this text.
const String kSquare = u"function nvThread: Variant;\nbegin\n  Result := N * N;\nend;\n";

// The directory, the database and the shared store are static, so they last for the whole suite
// and the tests see each other's script nodes. A test that needs a different store has to open its
// own StoreScope, because freeing the suite's store would take it from the tests that follow.
class ScriptThreadsTest : public ::testing::Test {
protected:
    // One store for the suite, made through the seam on the first start; the suite's tree lives
    // as long as it.
    static void SetUpTestSuite() {
        // mkdtemp writes the final name into this array, so it cannot be a string literal.
        char tmpl[] = "/tmp/nvthreads_test_XXXXXX";
        dir_ = mkdtemp(tmpl);
        setenv("NORVIK_REGISTRY", dir_.c_str(), 1);
        conStr_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        db::Connection con(conStr_);
        con.open();
        db::create_configuration_schema(con, "nv_configuration");
        // Installs the factory without calling it. It has to be in place before anything asks for
        // the shared store, or that store would not be opened on this suite's database.
        store_ = std::make_unique<ScopedSeamOverride<TnvScriptingSeams>>(
            ScriptingSeams(), [](TnvScriptingSeams &s) {
                s.SharedScriptStore = [] {
                    return std::make_unique<TnvScriptManager>(Utf8ToString(conStr_));
                };
            });
        // nullopt stands for a slot whose store has not been made yet and may be made on demand. A
        // null pointer in its place would mean that there is no store at all, as the last test
        // shows.
        slot_ = std::make_unique<TnvSharedScriptManager::StoreScope>(std::nullopt);
    }
    static void TearDownTestSuite() {
        // Takes down in the reverse order of the set-up: the slot with its store goes first, then
        // the factory, and the database files last, when nothing holds them open.
        slot_.reset();
        store_.reset();
        unsetenv("NORVIK_REGISTRY");
        fs::remove_all(dir_);
    }
    static void storeScript(const String &name, const String &text) {
        // Writes through a tree of its own that closes on return, not through the shared store. A
        // store that has already loaded the node keeps its old text until it is told to update.
        script_store::ScriptTree tree(Utf8ToString(conStr_));
        ASSERT_TRUE(
            script_store::WriteValue(tree, u"/norvik/Scripts/" + name, u"Script", Variant(text)));
    }
    static std::string dir_, conStr_;
    static std::unique_ptr<ScopedSeamOverride<TnvScriptingSeams>> store_;
    static std::unique_ptr<TnvSharedScriptManager::StoreScope> slot_;
};
std::string ScriptThreadsTest::dir_, ScriptThreadsTest::conStr_;
std::unique_ptr<ScopedSeamOverride<TnvScriptingSeams>> ScriptThreadsTest::store_;
std::unique_ptr<TnvSharedScriptManager::StoreScope> ScriptThreadsTest::slot_;

// Only the expected type is caught; another exception leaves the helper and fails the test.
// ADD_FAILURE does not return from the test, so the checks after it still run.
template <class F> void expectOutOfRange(F f) {
    try {
        f();
        ADD_FAILURE() << "no exception";
    } catch (const EArgumentOutOfRangeException &) {
    }
}

// With nothing to run, Start must return at once and report success instead of waiting for a
// thread that will never end.
TEST_F(ScriptThreadsTest, EmptyListStartsAtOnce) {
    TnvScriptThreads list;
    EXPECT_TRUE(list.Start());
    EXPECT_EQ(list.Count(), 0);
}

// A Variant holding text looks a thread up by name, one holding a number by its position, which is
// the value Add returned. The lookups differ in how they treat a miss, and this test sets out
// those differences.
TEST_F(ScriptThreadsTest, LookupsByNameAndNumber) {
    TnvScriptThreads list;
    EXPECT_EQ(list.Add(u"a", tpNormal, u"job"), 0);
    EXPECT_EQ(list.Add(u"b", tpNormal, u"job"), 1);
    // Equal names: the name reaches the first, the number the second.
    list.AddThreadParameter(Variant(String(u"job")), u"P", Variant(int32_t(1)));
    list.AddThreadParameter(Variant(int32_t(1)), u"P", Variant(int32_t(2)));
    EXPECT_EQ(list.GetThreadParameter(Variant(String(u"job")), u"P", Variant()).AsInteger(), 1);
    EXPECT_EQ(list.GetThreadParameter(Variant(int32_t(1)), u"P", Variant()).AsInteger(), 2);
    // Parameter and thread names are compared with regard to case.
    EXPECT_EQ(list.GetThreadParameter(Variant(int32_t(0)), u"p", Variant(int32_t(-7))).AsInteger(),
              -7);
    expectOutOfRange([&] { list.GetErrorMessage(Variant(String(u"JOB"))); });
    expectOutOfRange([&] { list.GetThreadResult(Variant(int32_t(5))); });
    expectOutOfRange([&] { list.GetThreadResult(Variant(int32_t(-1))); });
    expectOutOfRange([&] { list.AddThreadParameter(Variant(String(u"x")), u"P", Variant()); });
    // GetItem is milder than the other calls: an unknown name or -1 gives nullptr, where
    // GetThreadResult(-1) throws. A number past the end still throws here too.
    EXPECT_EQ(list.GetItem(Variant(String(u"none"))), nullptr);
    EXPECT_EQ(list.GetItem(Variant(int32_t(-1))), nullptr);
    expectOutOfRange([&] { list.GetItem(Variant(int32_t(2))); });
    // Setting by an unknown name neither replaces nor appends anything, so "x" cannot be found
    // afterwards.
    list.SetItem(Variant(String(u"none")), new TnvScriptThread(u"x", tpNormal, u"c"));
    EXPECT_EQ(list.GetItem(Variant(String(u"x"))), nullptr);
    // Setting by number replaces the entry. The new thread then answers to its own name, and the
    // old one no longer stands at that position.
    list.SetItem(Variant(int32_t(1)), new TnvScriptThread(u"x", tpNormal, u"c"));
    EXPECT_EQ(list.GetItem(Variant(String(u"x"))), list.GetItem(Variant(int32_t(1))));
}

// Numbers 0 to 6 run from idle to time critical. Numbers outside that range, such as 7, 9 and -1,
// fall back to normal instead of failing.
TEST_F(ScriptThreadsTest, PriorityNumbers) {
    const std::pair<int32_t, TThreadPriority> cases[] = {
        {0, tpIdle},    {1, tpLowest},       {2, tpLower},  {3, tpNormal}, {4, tpHigher},
        {5, tpHighest}, {6, tpTimeCritical}, {7, tpNormal}, {9, tpNormal}, {-1, tpNormal}};
    for (auto [n, want] : cases)
        EXPECT_EQ(ScriptThreadPriority(n), want) << n;
}

// Three good threads run beside one that raises, one that does not compile and one that has no
// nvThread. Start still returns true, so its result does not say that the scripts succeeded; that
// has to be asked of each thread.
TEST_F(ScriptThreadsTest, ThreadsRunApartAndFailuresStayInTheirThread) {
    TnvScriptThreads list;
    for (int i = 0; i < 3; ++i) {
        // The first thread asks for the time critical priority and the others for the lowest, so
        // the log can hold a line about a priority that was not granted.
        list.Add(kSquare, ScriptThreadPriority(i == 0 ? 6 : 1), u"sq" + IntToStr(i));
        list.AddThreadParameter(Variant(i), u"N", Variant(int32_t(i + 2)));
    }
    list.Add(u"function nvThread: Variant;\nbegin\n  raise Exception.Create('boom');\nend;\n",
             tpNormal, u"bad");
    list.Add(u"function nvThread: Variant;\nbegin\n  Result := ;\nend;\n", tpNormal, u"syntax");
    list.Add(u"procedure Other;\nbegin\nend;\n", tpNormal, u"noentry");
    // Declared outside the block because the callback refers to them: the override has to end
    // before they do.
    std::vector<String> log;
    std::mutex logLock;
    {
        ScopedSeamOverride<TnvScriptingSeams> threadLog(ScriptingSeams(),
                                                        [&](TnvScriptingSeams &s) {
                                                            s.ThreadLog = [&](const String &line) {
                                                                // The callback may be called from several script
                                                                // threads at once, so the append is guarded. Reading
                                                                // the log below needs no lock, since Start has
                                                                // returned and the threads are done.
                                                                std::lock_guard lock(logLock);
                                                                log.push_back(line);
                                                            };
                                                        });
        EXPECT_TRUE(list.Start());
    }
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.GetErrorMessage(Variant(i)), u"") << i;
        // N is i + 2, so the results are 4, 9 and 16. A mix-up of parameters between threads would
        // show up here.
        EXPECT_EQ(list.GetThreadResult(Variant(i)).AsInteger(), (i + 2) * (i + 2));
        EXPECT_TRUE(list.GetItem(Variant(i))->Thread().Result);
    }
    auto *bad = list.GetItem(Variant(String(u"bad")));
    EXPECT_FALSE(bad->Thread().Result);
    // The message is the name of the exception class, " - " and its text. The result of a failed
    // thread stays at its initial value.
    EXPECT_EQ(bad->Thread().ErrorMessage, u"Exception - boom");
    EXPECT_TRUE(TnvTypes::VarIsInitial(bad->Thread().SubResult));
    for (const char16_t *name : {u"syntax", u"noentry"}) {
        auto *t = list.GetItem(Variant(String(name)));
        EXPECT_FALSE(t->Thread().Result);
        // Either class name is accepted, because the check is that the error was caught and
        // reported, not which layer raised it.
        EXPECT_TRUE(t->Thread().ErrorMessage.starts_with(u"Exception - ") ||
                    t->Thread().ErrorMessage.starts_with(u"EScriptError - "))
            << StringToUtf8(t->Thread().ErrorMessage);
    }
    // Raising the priority needs a capability; without it the thread still ran, and the log
    // says what was not applied.
    for (const String &line : log)
        EXPECT_NE(line.find(u"Timecritical"), String::npos) << StringToUtf8(line);
}

// Each thread raises and catches on its own engine: a raise two calls down through finally
// blocks, caught and raised again, ends in the thread's own handler or in its error message.
TEST_F(ScriptThreadsTest, RaisesUnwindWithinTheirThread) {
    // Every call adds 'f' in the finally block, raise or not, which makes 3000. Each of the 1000
    // multiples of 3 also adds 'c' when it is caught and raised again. That gives 1000 caught and
    // a trail of 4000 characters.
    const String script =
        u"var Trail: String;\n"
        u"procedure Inner(n: Integer);\n"
        u"begin\n"
        u"  try\n"
        u"    if n mod 3 = 0 then raise EConvertError.Create('n' + IntToStr(n));\n"
        u"  finally\n"
        u"    Trail := Trail + 'f';\n"
        u"  end;\n"
        u"end;\n"
        u"procedure Middle(n: Integer);\n"
        u"begin\n"
        u"  try\n"
        u"    Inner(n);\n"
        u"  except\n"
        u"    on E: EConvertError do begin Trail := Trail + 'c'; raise; end;\n"
        u"  end;\n"
        u"end;\n"
        u"function nvThread: Variant;\n"
        u"var i, caught: Integer;\n"
        u"begin\n"
        u"  caught := 0;\n"
        u"  for i := 1 to 3000 do\n"
        u"    try Middle(i); except on E: Exception do caught := caught + 1; end;\n"
        u"  if Fail = 1 then Middle(3);\n"
        u"  Result := IntToStr(caught) + ' ' + IntToStr(Length(Trail));\n"
        u"end;\n";
    TnvScriptThreads list;
    for (int i = 0; i < 4; ++i) {
        list.Add(script, tpNormal, u"t" + IntToStr(i));
        // Fail is 1 for the last thread only. Its extra Middle(3) stands outside the try, so that
        // raise leaves nvThread and becomes the thread's error message.
        list.AddThreadParameter(Variant(i), u"Fail", Variant(int32_t(i == 3)));
    }
    EXPECT_TRUE(list.Start());
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(list.GetErrorMessage(Variant(i)), u"") << i;
        // Trail is a global of the script. A length other than 4000 would mean that threads share
        // it or that a finally block was skipped or run twice.
        EXPECT_EQ(list.GetThreadResult(Variant(i)).AsString(), u"1000 4000") << i;
    }
    EXPECT_EQ(list.GetItem(Variant(3))->Thread().ErrorMessage, u"EConvertError - n3");
}

// The list is destroyed without Start. If that ran or waited for the script, the test would hang
// rather than fail.
TEST_F(ScriptThreadsTest, AListNeverStartedRunsNothing) {
    // The loop would never end if the script ran.
    TnvScriptThreads list;
    list.Add(u"procedure nvThread;\nbegin\n  while True do ;\nend;\n");
    EXPECT_FALSE(list.GetItem(Variant(0))->Thread().Started());
}

TEST_F(ScriptThreadsTest, ScriptsUseTheListThroughTheScriptClass) {
    // Makes the script class known to scripters for as long as this object lives. It is declared
    // before the scripter so that it also outlives it.
    const ScopedScripterLibraries libraries(
        {{TnvScripterLibrarySlot::Threads, TnvScriptThreadScriptLibrary::Library()}});
    TnvScripter scripter(true);
    // Drives the list from inside a script: it fills the list, starts it, reads results by number
    // and a parameter by name. Priority 9 is outside the known range and counts as normal.
    scripter.SetSourceCode(
        u"function Run: Variant;\n"
        u"var L, i, s;\n"
        u"begin\n"
        u"  L := TnvScriptThreads.Create;\n"
        u"  for i := 0 to 3 do begin\n"
        u"    L.Add('function nvThread: Variant; begin Result := N + 1; end;', 9, 't' + "
        u"IntToStr(i));\n"
        u"    L.AddParameter(i, 'N', i * 10);\n"
        u"  end;\n"
        u"  L.Add('function nvThread: Variant; begin raise Exception.Create(''no''); end;');\n"
        u"  s := '';\n"
        u"  if L.Start then\n"
        u"    for i := 0 to L.Count - 1 do\n"
        u"      s := s + VarToStr(L.GetResult(i)) + '/' + L.GetErrorMessage(i) + ';';\n"
        u"  s := s + VarToStr(L.GetParameter('t2', 'N', 'none')) + VarToStr(L.GetParameter('t2', "
        u"'n', 'none'));\n"
        u"  if L.NumberOfProcessors < 1 then s := 'no processors';\n"
        u"  L.Free;\n"
        u"  Result := s;\n"
        u"end;\n");
    // The threads with N of 0, 10, 20 and 30 give 1, 11, 21 and 31 with empty messages. The fifth
    // has no result, only its message. Then 't2' yields its N of 20, and 'n' in lower case yields
    // the default 'none'.
    EXPECT_EQ(scripter.ExecuteSubroutine(u"Run").AsString(),
              u"1/;11/;21/;31/;/Exception - no;20none");
}

// A freed store is not made again; a scope's store goes at its end and the one before is back.
TEST_F(ScriptThreadsTest, AFreedStoreIsNotMadeAgain) {
    // Ensure makes the suite's store if no earlier test has, so this test also works when run
    // alone.
    TnvScriptManager *const suite = TnvSharedScriptManager::Ensure();
    ASSERT_NE(suite, nullptr);
    {
        // The new scope hides the suite's store, so the Free below hits the scope's own store and
        // not the one the other tests depend on.
        const TnvSharedScriptManager::StoreScope fresh(std::nullopt);
        TnvScriptManager *const made = TnvSharedScriptManager::Ensure();
        ASSERT_NE(made, nullptr);
        EXPECT_NE(made, suite);
        TnvSharedScriptManager::Free();
        EXPECT_EQ(TnvSharedScriptManager::Get(), nullptr);
        // After Free, even Ensure returns null, although the factory is still installed. Code that
        // runs late must therefore be ready for a null store.
        EXPECT_EQ(TnvSharedScriptManager::Ensure(), nullptr);
    }
    EXPECT_EQ(TnvSharedScriptManager::Get(), suite);
}

TEST_F(ScriptThreadsTest, ScriptNodesComeThroughTheSharedStore) {
    storeScript(u"Jobs/Square", kSquare);
    TnvScriptThreads list;
    for (int i = 0; i < 4; ++i) {
        // A source of this form is taken as the path of a stored script below /norvik/Scripts, not
        // as script text.
        list.Add(u"/Jobs/Square");
        list.AddThreadParameter(Variant(i), u"N", Variant(int32_t(i)));
    }
    // The missing node fails in its own thread: Start still succeeds, and the other four deliver
    // 0, 1, 4 and 9.
    list.Add(u"/Jobs/Missing", tpNormal, u"missing");
    ASSERT_TRUE(list.Start());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(list.GetErrorMessage(Variant(i)), u"") << i;
        EXPECT_EQ(list.GetThreadResult(Variant(i)).AsInteger(), i * i);
    }
    EXPECT_TRUE(
        list.GetErrorMessage(Variant(String(u"missing")))
            .starts_with(u"Exception - script load exception (error loading script /Jobs/Missing"))
        << StringToUtf8(list.GetErrorMessage(Variant(String(u"missing"))));
    // The first list compiled the node once into the shared store; a second list runs the
    // stored code.
    TnvScriptManager *store = TnvSharedScriptManager::Get();
    ASSERT_NE(store, nullptr);
    // The id is also the index into Scripts, so it has to be checked for -1 before it is used
    // below.
    const int32_t id = store->GetScriptIntId(u"/Jobs/Square");
    ASSERT_GE(id, 0);
    EXPECT_TRUE(store->Scripts[size_t(id)].Compiled);
    TnvScriptThreads again;
    again.Add(u"/Jobs/Square");
    again.AddThreadParameter(Variant(0), u"N", Variant(int32_t(7)));
    ASSERT_TRUE(again.Start());
    EXPECT_EQ(again.GetThreadResult(Variant(0)).AsInteger(), 49);
    // The record stays in the list and keeps its id; it is only marked so that it will be updated.
    TnvScriptThreads::ResetScriptCache();
    EXPECT_TRUE(store->Scripts[size_t(id)].Update);
}

// No shared store (as after the program freed it before exit): script nodes cannot run.
TEST(ScriptThreadsWithoutStoreTest, ScriptNodesFailAndTextsRun) {
    // A null pointer fills the slot with "no store", so none is made on demand, unlike with
    // nullopt.
    const TnvSharedScriptManager::StoreScope none(std::unique_ptr<TnvScriptManager>{});
    TnvScriptThreads list;
    list.Add(u"/Jobs/Square");
    list.Add(kSquare);
    list.AddThreadParameter(Variant(1), u"N", Variant(int32_t(3)));
    // The list starts all the same. Entry 0 needs the store and fails with a message of its own,
    // while entry 1 carries its text with it and returns 3 * 3 = 9.
    ASSERT_TRUE(list.Start());
    EXPECT_EQ(list.GetErrorMessage(Variant(0)),
              u"Exception - scriptmanager not assigned - cannot execute r8 scripts");
    EXPECT_FALSE(list.GetItem(Variant(0))->Thread().Result);
    EXPECT_EQ(list.GetThreadResult(Variant(1)).AsInteger(), 9);
}

} // namespace
} // namespace nv
