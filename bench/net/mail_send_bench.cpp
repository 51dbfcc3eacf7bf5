// Sending 100 mails to a local aiosmtpd peer: our SMTP send against Python's smtplib sending
// the same mails over one connection (its interpreter start-up not counted).
#include "net/nvMailTools.h"
#include "net/tests/peers/mail_peer_process.h"

#include "foundation/nvUnicode.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace nv;

namespace {

constexpr int kMails = 100;
const std::string kBody(1000, 'b');

// The process is started on the first call and kept in a static, so both benchmarks talk to one
// server. Each asks for the port ahead of its loop, which keeps the start-up out of the timing.
testpeer::PeerProcess &peer() {
    static std::unique_ptr<testpeer::PeerProcess> p =
        std::make_unique<testpeer::PeerProcess>(std::vector<std::string>{
            "/usr/bin/python3", std::string(NV_SOURCE_DIR) + "/net/tests/peers/mail_smtp_peer.py"});
    return *p;
}

void BM_Send100Mails(benchmark::State &state) {
    const int port = peer().port();
    TnvMailTools mail;
    for (auto _ : state) {
        // One iteration is the whole set of 100 mails, so a reported 50 ms means 0.5 ms a mail.
        for (int i = 0; i < kMails; ++i)
            if (!mail.SendMail(u"127.0.0.1", port, u"s@x.test", u"r@x.test", u"", u"",
                               u"mail " + Utf8ToString(std::to_string(i)), Utf8ToString(kBody),
                               false, false)) {
                state.SkipWithError(StringToUtf8(mail.Message).c_str());
                return;
            }
    }
}
BENCHMARK(BM_Send100Mails)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Send100MailsPythonSmtplib(benchmark::State &state) {
    const int port = peer().port();
    // The clock starts after the imports and before the connection is opened, and stops after
    // quit. The script stands between double quotes for the shell, so its own strings, kBody
    // included, must hold no double quote, dollar sign or backtick.
    const std::string cmd =
        "/usr/bin/python3 -c \"\n"
        "import smtplib, time\n"
        "from email.message import EmailMessage\n"
        "t0 = time.perf_counter()\n"
        "s = smtplib.SMTP('127.0.0.1', " +
        std::to_string(port) +
        ")\n"
        "for i in range(" +
        std::to_string(kMails) +
        "):\n"
        "    m = EmailMessage()\n"
        "    m['From'] = 's@x.test'; m['To'] = 'r@x.test'; m['Subject'] = 'mail %d' % i\n"
        "    m.set_content('" +
        kBody +
        "')\n"
        "    s.send_message(m)\n"
        "s.quit()\n"
        "print(time.perf_counter() - t0)\n\"";
    for (auto _ : state) {
        FILE *f = popen(cmd.c_str(), "r");
        double secs = -1;
        // A script that fails prints its traceback to stderr, so no number arrives here and the
        // run is skipped.
        if (!f || std::fscanf(f, "%lf", &secs) != 1) {
            state.SkipWithError("python failed");
            if (f)
                pclose(f);
            return;
        }
        pclose(f);
        state.SetIterationTime(secs);
    }
}
// With manual time the two seconds are filled by the script's own figures: at 0.1 s a run that
// takes about 20 runs, and longer on the wall clock.
BENCHMARK(BM_Send100MailsPythonSmtplib)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0);

} // namespace

BENCHMARK_MAIN();
