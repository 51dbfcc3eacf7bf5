// TnvDateTime for scripts: dates come back as Variants of type date.
#include "scripting/bindings/nvScriptLibraries_toolbox.h"

#include "foundation/nvDateTime.h"
#include "scripting/bindings/nvScriptLibraries_toolbox_internal.h"
#include "scripting/engine/BindingTyped.h"

namespace nv {

namespace {

// Builds the script class TnvDateTime by binding script names to static functions of the C++
// class. DateTime creates the library and its class on first use and passes both here; the class
// receives the methods, the library the TTimeStamp record. StaticDate wraps functions whose
// TDateTime result must reach the script as a date, Static wraps other functions. Two time stamp
// methods use lambdas instead, because a TTimeStamp has to be converted field by field to or from
// a script record. AddRecord must run before them, since one captures the record's definition.
void DateTime_members([[maybe_unused]] engine::Library &l, engine::ClassDef &c) {
    using engine::Static;
    using engine::StaticDate;
    c.AddClassMethod(u"StrToDate", StaticDate<&TnvDateTime::StrToDate>{});
    // The cast picks one of two StrToDateExt functions, as the bare address of an overloaded
    // function would be ambiguous here. The other one differs only in taking a list of AnsiString
    // and is added next under the same script name.
    c.AddClassMethod(
        u"StrToDateExt",
        StaticDate<static_cast<TDateTime (*)(const String &, const std::vector<String> &,
                                             TDateTime)>(&TnvDateTime::StrToDateExt)>{});
    c.AddClassMethodOverload(
        u"StrToDateExt",
        StaticDate<static_cast<TDateTime (*)(const String &, const std::vector<AnsiString> &,
                                             TDateTime)>(&TnvDateTime::StrToDateExt)>{});
    c.AddClassMethod(u"StrToTimeExt", StaticDate<&TnvDateTime::StrToTimeExt>{});
    c.AddClassMethod(
        u"StrToDateTimeExt",
        StaticDate<static_cast<TDateTime (*)(const String &, const std::vector<String> &,
                                             const std::vector<String> &, TDateTime)>(
            &TnvDateTime::StrToDateTimeExt)>{});
    c.AddClassMethodOverload(
        u"StrToDateTimeExt",
        StaticDate<static_cast<TDateTime (*)(const String &, const std::vector<AnsiString> &,
                                             const std::vector<AnsiString> &, TDateTime)>(
            &TnvDateTime::StrToDateTimeExt)>{});
    c.AddClassMethod(u"StrToDate_ISO", StaticDate<&TnvDateTime::StrToDate_ISO>{});
    c.AddClassMethod(u"StrToDateTime_ISO", StaticDate<&TnvDateTime::StrToDateTime_ISO>{});
    c.AddClassMethod(u"StrToDateTime_YYYYMMDD", StaticDate<&TnvDateTime::StrToDateTime_YYYYMMDD>{});
    c.AddClassMethod(u"StrToDateTime_YYYYMMDDHHNNSS",
                     StaticDate<&TnvDateTime::StrToDateTime_YYYYMMDDHHNNSS>{});
    // TTimeStamp travels as the script record TTimeStamp (Time, Date).
    const engine::ClassDef *stamp = &l.AddRecord(u"TTimeStamp", {u"Time", u"Date"});
    // The 2 is the number of script arguments: the record at index 0 and a Boolean at index 1.
    // Change it together with the indexes in the lambda.
    c.AddClassMethod(
        u"TimeStampToStr", 2,
        [](engine::CallContext &ctx) {
            // Field 0 is Time and field 1 is Date, the order given to AddRecord. The fields are
            // read by position, so reordering the names there without changing this line would
            // swap the two values silently.
            const TTimeStamp ts{toolbox_binding::RecordField(ctx.GetInputArg(0), 0).AsInteger(),
                                toolbox_binding::RecordField(ctx.GetInputArg(0), 1).AsInteger()};
            ctx.ReturnOutputArg(Variant(
                AnsiToString(TnvDateTime::TimeStampToStr(ts, ctx.GetInputArgAsBoolean(1)))));
        },
        engine::ResultKind::String);
    c.AddClassMethod(u"DateTimeToTimeStampStr", Static<&TnvDateTime::DateTimeToTimeStampStr>{});
    // Argument 1 is an output of this method: the closing 0b10 has bit 1 set, matching the index
    // that the lambda writes, and bit 0 clear for the text at index 0.
    c.AddClassMethod(
        u"StrToTimeStamp", 2,
        [stamp](engine::CallContext &ctx) {
            TTimeStamp ts;
            const bool ok = TnvDateTime::StrToTimeStamp(ctx.GetInputArgAsString(0), ts);
            // The record is written back whether or not parsing succeeded, so a script has to look
            // at the Boolean result before it relies on the fields. MakeRecord builds a new
            // record; the one passed in is not edited.
            ctx.SetInputArg(
                1, toolbox_binding::MakeRecord(stamp, {Variant(ts.Time), Variant(ts.Date)}));
            ctx.ReturnOutputArg(Variant(ok));
        },
        engine::ResultKind::Boolean, 0, 0b10);
    c.AddClassMethod(u"TimeStampStrToDateTime", StaticDate<&TnvDateTime::TimeStampStrToDateTime>{});
    c.AddClassMethod(u"CreateTimeStampStr", Static<&TnvDateTime::CreateTimeStampStr>{});
    c.AddClassMethod(u"CreateGMTTimeStampStr", Static<&TnvDateTime::CreateGMTTimeStampStr>{});
    c.AddClassMethod(u"DateTimeToISOStr", Static<&TnvDateTime::DateTimeToISOStr>{});
    c.AddClassMethod(u"DateTimeToISO8601Str", Static<&TnvDateTime::DateTimeToISO8601Str>{});
    c.AddClassMethod(u"ISO8601ToDateTime", StaticDate<&TnvDateTime::ISO8601ToDateTime>{});
    c.AddClassMethod(u"LocaleDateTimeToGMT", StaticDate<&TnvDateTime::LocaleDateTimeToGMT>{});
    c.AddClassMethod(u"GMTToLocaleDateTime", StaticDate<&TnvDateTime::GMTToLocaleDateTime>{});
    c.AddClassMethod(u"GMTNow", StaticDate<&TnvDateTime::GMTNow>{});
    c.AddClassMethod(u"ShortDateFormat",
                     Static<static_cast<String (*)()>(&TnvDateTime::ShortDateFormat)>{});
    c.AddClassMethodOverload(
        u"ShortDateFormat",
        Static<static_cast<String (*)(const String &)>(&TnvDateTime::ShortDateFormat)>{});
    c.AddClassMethod(u"GetQuarter", Static<&TnvDateTime::GetQuarter>{});
    c.AddClassMethod(u"WeekToDate", StaticDate<&TnvDateTime::WeekToDate>{});
    c.AddClassMethod(u"UnixTimeToDateTime", StaticDate<&TnvDateTime::UnixTimeToDateTime>{});
    c.AddClassMethod(u"SecToTimeExt", Static<&TnvDateTime::SecToTimeExt>{});
    c.AddClassMethod(u"SecToLangTime", Static<&TnvDateTime::SecToLangTime>{});
    c.AddClassMethod(u"GetDayNumberFromStr", Static<&TnvDateTime::GetDayNumberFromStr>{});
    c.AddClassMethod(u"StrIsToday", Static<&TnvDateTime::StrIsToday>{});
}

} // namespace

std::shared_ptr<const engine::Library> TnvToolboxScriptLibraries::DateTime() {
    // Built once, by the first caller; C++ makes concurrent callers wait until the lambda has
    // finished. Later calls return the same library.
    static const std::shared_ptr<const engine::Library> lib = [] {
        auto l = std::make_shared<engine::Library>(u"TnvDateTime");
        DateTime_members(*l, l->AddClass(u"TnvDateTime"));
        return std::shared_ptr<const engine::Library>(std::move(l));
    }();
    return lib;
}

} // namespace nv
