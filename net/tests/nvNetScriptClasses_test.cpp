// The HTTP and multipart script classes as scripts see them.
#include "net/nvNetScriptClasses.h"

#include "foundation/nvUnicode.h"
#include "scripting/engine/Engine.h"
#include "scripting/engine/ScriptError.h"

#include <gtest/gtest.h>

using namespace nv;

namespace {

// Runs small Pascal scripts against the HTTP and multipart classes and compares what they print.
// run() builds a fresh engine per script, so no objects or variables carry over, and collects what
// WriteLn sends to Output, one line feed per call. Errors are not caught here: a ScriptError from
// Execute leaves run(), which is what the tests for freed objects and refused headers wait for.
String run(const std::string &source) {
    engine::Engine e;
    e.AddLibrary(NetScriptClasses());
    String out;
    e.Output = [&out](const String &s) { out += s + u"\n"; };
    e.SetSourceCode(Utf8ToString(source));
    e.Execute();
    return out;
}

TEST(NetScriptClasses, RequestsAndResponses) {
    // The header is found as x-one but listed as X-One, the spelling it was set with. list.Text
    // ends in its own CR LF and WriteLn adds a line feed, hence the blank line. The final 0 shows
    // that Clear resets the code from 404.
    EXPECT_EQ(run(R"(
var r, a, list, p;
begin
  r := TnvHTTPRequest.Create;
  r.CommandStr := 'propfind';
  WriteLn(r.CommandStr + ' ' + IntToStr(r.Command));
  r.Command := nvHC_Post;
  r.SetHeader('X-One', 'a');
  r.SetURIQueryItem('Key', 'v');
  a := r.Authentication;
  a.AuthType := nvHAT_Bearer;
  a.Token := 'tok';
  r.ContentText := 'abc';
  WriteLn(IntToStr(r.ContentLength) + ' ' + r.GetHeader('x-one') + ' ' + r.GetURIQueryItem('KEY'));
  list := nil;
  r.GetHeaderList(list);
  WriteLn(list.Text);
  p := TnvHTTPResponse.Create;
  p.Code := 404;
  p.Clear;
  WriteLn(IntToStr(p.Code));
  p.Free;
  r.Free;
end.
)"),
              u"PROPFIND 16\n3 a v\nX-One\r\n\n0\n");
}

TEST(NetScriptClasses, MembersOfFreedOwnersAreNotReached) {
    // The credentials live inside the request: once the request is freed they are gone.
    EXPECT_THROW(run(R"(
var r, a;
begin
  r := TnvHTTPRequest.Create;
  a := r.Authentication;
  r.Free;
  a.Token := 'x';
end.
)"),
                 engine::ScriptError);
    // A part freed with its form.
    EXPECT_THROW(run(R"(
var f, p;
begin
  f := TnvMultipartFormData.Create;
  p := f.Add('a', 1);
  f.Free;
  WriteLn(p.Value);
end.
)"),
                 engine::ScriptError);
    // A part the script frees is not freed again by the form; the body then reports it.
    EXPECT_THROW(run(R"(
var f, p;
begin
  f := TnvMultipartFormData.Create;
  p := f.Add('a', 1);
  p.Free;
  WriteLn(f.ContentText);
end.
)"),
                 engine::ScriptError);
    // #13#10 is a CR LF inside the value, which would start a second header line B: y.
    EXPECT_THROW(
        run("var r; begin r := TnvHTTPRequest.Create; r.SetHeader('A', 'x'#13#10'B: y'); end."),
        engine::ScriptError);
}

TEST(NetScriptClasses, MultipartForms) {
    // Copy takes 30 characters because "multipart/form-data; boundary=" is exactly that long and
    // what follows differs from form to form. Assigning ContentText is accepted but has no effect:
    // Pos finds nothing of it in the body, which is built from the parts.
    EXPECT_EQ(run(R"(
var f, p;
begin
  f := TnvMultipartFormData.Create;
  p := f.Add('n', 5);
  WriteLn(p.AsString);
  p.ContentType := 'text/csv';
  f.Add('second', 'x');
  WriteLn(IntToStr(f.Count) + ' ' + Copy(f.ContentType, 1, 30));
  f.ContentText := 'ignored';
  WriteLn(IntToStr(Pos('ignored', f.ContentText)));
  f.Free;
end.
)"),
              u"Content-Disposition: form-data; name=\"n\"\r\n\r\n5\r\n\n"
              u"2 multipart/form-data; boundary=\n0\n");
}

} // namespace
