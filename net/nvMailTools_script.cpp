// The mail functions of the global script library: SendEML and SendMail.
#include "net/nvMailTools.h"

#include "foundation/nvSysUtils.h"
#include "scripting/engine/Binding.h"
#include "system/nvFiles.h"

namespace nv {

using engine::CallContext;
using engine::Library;
using engine::ResultKind;

namespace {

// "Name <address>" gives the name and the address; any other text is the address alone.
void set_sender(TnvMailTools &Mail, const String &Text) {
    // The first '<' and the last '>' mark the address. For "Bob <b>", lt is 4 and gt is 6, so the
    // name is "Bob" and the address is the one character at index 5.
    size_t lt = Text.find(u'<');
    if (lt == String::npos) {
        Mail.Sender = Text;
        Mail.SenderName.clear();
        return;
    }
    Mail.SenderName = Trim(StringView(Text).substr(0, lt));
    // A missing '>' or one before the '<' leaves Sender empty although SenderName is already set.
    // The gt < lt test also keeps the unsigned length gt - lt - 1 from wrapping.
    size_t gt = Text.rfind(u'>');
    Mail.Sender = gt == String::npos || gt < lt
                      ? String()
                      : Trim(StringView(Text).substr(lt + 1, gt - lt - 1));
}

// "a.pdf,logo.png(logo1)": files, the ones with a content id in brackets embedded. Items whose
// file does not exist are left out.
void add_attachments(TnvMailTools &Mail, const String &List) {
    size_t start = 0;
    // The test is <= because start equals the size after a trailing comma: "a," runs a second pass
    // at start 2, which yields an empty item that is skipped. An empty list takes one such pass
    // too.
    while (start <= List.size()) {
        size_t comma = List.find(u',', start);
        String item = Trim(
            StringView(List).substr(start, comma == String::npos ? String::npos : comma - start));
        size_t open = item.find(u'('), close = item.rfind(u')');
        if (!item.empty()) {
            // An item with just one of the two brackets is taken whole as a file name.
            if (open == String::npos || close == String::npos) {
                if (TnvFiles::FileExists(item))
                    Mail.AddAttachment(item, AnsiString(), String(), false, String());
            } else {
                String file = Trim(StringView(item).substr(0, open));
                // Brackets in the wrong order give an empty content id instead of a wrapped
                // length; the file is still added with the embed flag set.
                String cid = close > open
                                 ? Trim(StringView(item).substr(open + 1, close - open - 1))
                                 : String();
                if (TnvFiles::FileExists(file))
                    Mail.AddAttachment(file, AnsiString(), String(), true, cid);
            }
        }
        if (comma == String::npos)
            break;
        start = comma + 1;
    }
}

} // namespace

// The library is built on the first call and shared by later ones; initialization of a local
// static is thread-safe.
std::shared_ptr<const engine::Library> MailScriptFunctions() {
    static const std::shared_ptr<const Library> lib = [] {
        auto l = std::make_shared<Library>(u"nvMailScriptFunctions");
        l->AddFunction(
            u"SendEML", 5,
            [](CallContext &ctx) {
                // Each call works on its own mail object, so no server, sender or attachment
                // carries over to the next call.
                TnvMailTools mail;
                mail.SMTPServer = ctx.GetInputArgAsString(0);
                mail.SMTPPort = ctx.GetInputArgAsInteger(1);
                set_sender(mail, ctx.GetInputArgAsString(2));
                ctx.ReturnOutputArg(
                    Variant(mail.SendMail(ctx.GetInputArgAsString(3), ctx.GetInputArgAsString(4))));
            },
            ResultKind::Boolean);
        l->AddFunction(
            u"SendMail", 10,
            [](CallContext &ctx) {
                TnvMailTools mail;
                mail.SMTPServer = ctx.GetInputArgAsString(0);
                mail.SMTPPort = ctx.GetInputArgAsInteger(1);
                set_sender(mail, ctx.GetInputArgAsString(2));
                // Arguments 8 and 9 configure the mail object here, before arguments 3 to 7 go to
                // SendMail, which does the sending.
                mail.ZipAttachments = ctx.GetInputArg(9).AsBoolean();
                add_attachments(mail, ctx.GetInputArgAsString(8));
                ctx.ReturnOutputArg(
                    Variant(mail.SendMail(ctx.GetInputArgAsString(3), ctx.GetInputArgAsString(4),
                                          ctx.GetInputArgAsString(5), ctx.GetInputArgAsString(6),
                                          ctx.GetInputArgAsString(7), nvMT_SMTP)));
            },
            ResultKind::Boolean);
        return l;
    }();
    return lib;
}

} // namespace nv
