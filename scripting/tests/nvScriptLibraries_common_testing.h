// Runs small scripts against the global script functions.
#pragma once

#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/nvScriptLibraries.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace nv::common_test {

// An expression and the text of its value.
struct Case {
    const char *Expr;
    const char *Expected;
};

class CommonScript : public ::testing::Test {
protected:
    // Variables the next scripts see (for example a temporary folder).
    std::vector<std::pair<String, Variant>> Vars;
    std::string Out;

    Variant run(const std::string &source) {
        engine::Engine e;
        e.AddLibrary(TnvCommonScriptFunctions::Library());
        e.Output = [this](const String &s) { Out += StringToUtf8(s) + "\n"; };
        for (const auto &[name, value] : Vars)
            e.AddVariable(name, value);
        e.SetSourceCode(Utf8ToString(source));
        return e.Execute();
    }
    // The text of an expression's value.
    std::string eval(const std::string &expr) {
        return StringToUtf8(VarToStr(run("Result := " + expr + ";")));
    }
    void expectAll(std::initializer_list<Case> cases) {
        for (const Case &c : cases) {
            try {
                EXPECT_EQ(eval(c.Expr), c.Expected) << c.Expr;
            } catch (const std::exception &ex) {
                ADD_FAILURE() << c.Expr << " raised " << ex.what();
            }
        }
    }
    // The error a script raises (fails the test when it raises none).
    engine::ScriptError errorOf(const std::string &source) {
        try {
            run(source);
        } catch (const engine::ScriptError &err) {
            return err;
        }
        ADD_FAILURE() << "no script error: " << source;
        return engine::ScriptError(engine::ErrorKind::Runtime, u"", 0, 0, u"");
    }
    std::string messageOf(const std::string &source) {
        return StringToUtf8(errorOf(source).Message());
    }
};

} // namespace nv::common_test
