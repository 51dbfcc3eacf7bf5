// Compiler: turns a unit's Ast into bytecode, resolving names against units and libraries.
// The AST walker's parts live in Compiler_decls.cpp, Compiler_exprs.cpp and
// Compiler_stmts.cpp; CodeBuilder emits the instructions.
#include "scripting/engine/Compiler.h"
#include "scripting/engine/Compiler_internal.h"

namespace nv::engine {

namespace compiler_detail {

// Type code of a built-in type name usable as a cast, or 0xFFFF.
TVarType castType(const String &key) {
    static const std::unordered_map<String, TVarType> map = {
        {u"integer", varInteger},    {u"longint", varInteger},       {u"int64", varInt64},
        {u"cardinal", varLongWord},  {u"longword", varLongWord},     {u"word", varWord},
        {u"byte", varByte},          {u"smallint", varSmallint},     {u"shortint", varShortInt},
        {u"string", varUString},     {u"unicodestring", varUString}, {u"widestring", varOleStr},
        {u"ansistring", varString},  {u"boolean", varBoolean},       {u"double", varDouble},
        {u"extended", varDouble},    {u"real", varDouble},           {u"single", varSingle},
        {u"currency", varCurrency},  {u"tdatetime", varDate},        {u"variant", varVariant},
        {u"olevariant", varVariant},
    };
    auto it = map.find(key);
    return it == map.end() ? TVarType(0xFFFF) : it->second;
}

// Default value of a variable of a built-in type (Unassigned for Variant and unknown types).
bool typedDefault(const String &key, Variant &out) {
    TVarType vt = castType(key);
    if (key == u"char" || key == u"widechar" || key == u"ansichar") {
        out = Variant(String());
        return true;
    }
    switch (vt) {
    case varInteger:
    case varInt64:
    case varLongWord:
    case varWord:
    case varByte:
    case varSmallint:
    case varShortInt:
        out = Variant(int32_t(0));
        return true;
    case varUString:
    case varOleStr:
    case varString:
        out = Variant(String());
        return true;
    case varBoolean:
        out = Variant(false);
        return true;
    case varDouble:
    case varSingle:
        out = Variant(0.0);
        return true;
    case varCurrency:
        out = Variant::FromCurrency(0);
        return true;
    case varDate:
        out = Variant::FromDateTime(0.0);
        return true;
    default:
        return false;
    }
}

} // namespace compiler_detail

std::shared_ptr<CompiledUnit> CompileUnit(const CompileInput &in) {
    compiler_detail::UnitCompiler c(in);
    return c.run();
}

} // namespace nv::engine
