// nvqueue_demo: runners sharing one processing queue.
//   nvqueue_demo setup <connection string> <count>   creates the queue table, fills it with
//                                                    <count> small waiting documents (and with
//                                                    NV_QUEUE_POISON set the document
//                                                    POISONDOCUMENT, which kills its runners)
//   nvqueue_demo work <connection string> <name>     claims, processes and finishes documents
//                                                    until none waits or is claimed; prints how
//                                                    many it took
//   nvqueue_demo check <connection string> <count>   checks that every document was handled
//                                                    exactly once and says how many were taken
//                                                    over from a runner that died
//   nvqueue_demo report <connection string> <count> <folder>
//                                                    the figures of a run whose workers wrote
//                                                    their events and kills to <folder>
// Workers read NV_QUEUE_LEASE_MS (the claim lease, default 300000), NV_QUEUE_DIE_AFTER (kill
// itself with SIGKILL after that many documents, in the middle of a batch), NV_QUEUE_WORK_MS
// (how long the work on one document takes, default 0), NV_QUEUE_BATCH (documents claimed at
// once, default 10; 1 claims one document at a time, as the scripts' ClaimWaitingDocument does)
// NV_QUEUE_END_AFTER (end after that many documents, finished or not), NV_QUEUE_RECORDS (the
// folder of the runs' records of claims, a folder in it per host, the host named by
// NORVIK_RUNNER_HOST as for the batch runner: a later run of the host counts the deaths of runs
// that died holding a document alone) and NV_QUEUE_EVENTS (a
// file to append "<ms> claim|finish <id>" lines to; also "<ms> owner <owner>" first, "<ms>
// alone <id>" for a document claimed alone and "<ms> counted <id>|<owner>" for each death its
// managers counted). With
// NV_QUEUE_SAVER=1 (and the document area built) a worker signs a document through the document
// object of scripts (load, set, SaveToQueue) instead of its own manager, and writes
// "<ms> save <id>" before each save and "<ms> refused <id>" for each refused write. A worker
// that claims POISONDOCUMENT kills itself with SIGKILL; one that gives up a document it could
// not write writes "<ms> failed <id>", and each "claim of document ... lost" warning of its
// managers "<ms> lostwarn <id>". A report also reads <folder>/faults and <folder>/cuts
// ("<from ms> <to ms>" of server faults and network cuts) and <folder>/stops ("<ms> <name>" of
// runners stopped past their lease).
// Exit code 0 on success, 1 on a failure (the reason on stderr), 2 when another user controls
// the installation the registry names (config/nvInstallationOwners.h).
#include "queue/nvQueueManager.h"

#include "config/nvInstallationOwners.h"
#include "document/nvDocument.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

using namespace nv;

namespace {

int64_t env_int(const char *name, int64_t def) {
    const char *v = std::getenv(name);
    return v && *v ? std::atoll(v) : def;
}

// The document that kills every runner that works on it.
const char kPoisonId[] = "POISONDOCUMENT";

int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// The time of a log line ("dd.mm.yy hh:nn:ss-zzz", local time) in milliseconds since the
// epoch; 0 when it has none.
int64_t log_line_ms(const std::string &Line) {
    std::tm t{};
    const char *rest = ::strptime(Line.c_str(), "%d.%m.%y %H:%M:%S", &t);
    if (!rest || *rest != '-')
        return 0;
    t.tm_isdst = -1;
    const std::time_t secs = std::mktime(&t);
    return secs < 0 ? 0 : int64_t{secs} * 1000 + std::atoi(rest + 1);
}

TnvQueueSettings demo_settings(const std::string &cs) {
    TnvQueueSettings s;
    s.ClaimLeaseMs = env_int("NV_QUEUE_LEASE_MS", 300000);
    s.ConnectionString = Utf8ToString(cs);
    s.BlobPath =
        Utf8ToString((std::filesystem::temp_directory_path() / "nvqueue-demo-blobs").string());
    return s;
}

std::unique_ptr<TnvQueueManager> open_queue(const std::string &cs) {
    auto m = std::make_unique<TnvQueueManager>(demo_settings(cs));
    // The demo database has no configuration tree for the document log's settings.
    m->ConsoleTools->WriteDocLogDatabase = false;
    m->ConsoleTools->WriteDocMetaDatabase = false;
    m->ConsoleTools->LogToFile = false;
    return m;
}

// A manager once the database answers (a server may be restarting): up to a minute.
std::unique_ptr<TnvQueueManager> open_queue_waiting(const std::string &cs) {
    for (int attempt = 0;; ++attempt) {
        try {
            return open_queue(cs);
        } catch (const std::exception &) {
            if (attempt >= 300)
                throw;
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    }
}

int setup(const std::string &cs, int count) {
    {
        db::Connection c(cs);
        c.open();
        c.execute("DROP TABLE IF EXISTS nv_queue");
        c.execute("DROP TABLE IF EXISTS nv_queue_claims");
        c.execute("DROP TABLE IF EXISTS nv_queue_runners");
        c.execute("DROP TABLE IF EXISTS nv_queue_expiries");
        db::create_queue_schema(c);
    }
    auto m = open_queue(cs);
    const bool poison = std::getenv("NV_QUEUE_POISON") != nullptr;
    for (int i = poison ? -1 : 0; i < count; ++i) {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        if (i < 0)
            r.Id = TIdType(kPoisonId);
        r.State = nvQS_Idle;
        r.Task = nvQT_Export;
        r.Priority = i < 0 ? 2 : i % 3; // the poison document among the first
        r.Application = u"nvqueue_demo";
        SetMetaField(r, u"Number", Utf8ToString(std::to_string(i)), 100, false);
        TnvBlob b;
        b.BlobName = u"page";
        b.Extension = u".txt";
        b.BlobData = "document " + std::to_string(i);
        b.BlobSize = static_cast<int64_t>(b.BlobData.size());
        r.Blobs.push_back(b);
        if (!m->CreateQueueRecord(r, nvBD_Database, nvTM_Copy, u"demo")) {
            std::cerr << StringToUtf8(m->Message.Get()) << "\n";
            return 1;
        }
    }
    std::cout << "queued " << count << " documents" << (poison ? " and a poison document" : "")
              << "\n";
    return 0;
}

int work(const std::string &cs, const std::string &name) {
    // The run's records of claims, as a run of an installation keeps them: in NV_QUEUE_RECORDS,
    // under the runner host (NORVIK_RUNNER_HOST, else the host name).
    const char *records = std::getenv("NV_QUEUE_RECORDS");
    TnvQueueManager::RunRecordsScope recordsScope(
        records ? TnvRunRecordPlace{Utf8ToString(records), TnvQueueManager::RunnerHost()}
                : TnvRunRecordPlace{});
    // However the run ends (a kill aside), its record says so once its managers are gone.
    struct EndOfRun {
        // A problem is said on standard error by EndRun.
        ~EndOfRun() { TnvQueueManager::EndRun(u"the run ended"); }
    } endOfRun;
    auto m = open_queue_waiting(cs);
    const int64_t dieAfter = env_int("NV_QUEUE_DIE_AFTER", 0);
    const int64_t endAfter = env_int("NV_QUEUE_END_AFTER", 0);
    const int64_t workMs = env_int("NV_QUEUE_WORK_MS", 0);
    const int32_t batchSize =
        static_cast<int32_t>(std::max<int64_t>(1, env_int("NV_QUEUE_BATCH", 10)));
    const char *eventsPath = std::getenv("NV_QUEUE_EVENTS");
    const int events = eventsPath ? ::open(eventsPath, O_WRONLY | O_CREAT | O_APPEND, 0644) : -1;
    const auto event = [&](const char *what, const std::string &id, int64_t at = 0) {
        if (events < 0)
            return;
        const std::string line = std::to_string(at ? at : now_ms()) + " " + what + " " + id + "\n";
        if (::write(events, line.data(), line.size()) < 0)
            std::cerr << name << ": event not written\n";
    };
    const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); };
    // A write that failed on the database is tried again while the claim holds (the manager
    // repeats one whose connection broke itself, and gives the claim up when it cannot);
    // "failed" marks the moment the runner stops working on a document it could not write.
    const auto attempt = [&](const std::string &id, const std::function<bool()> &write) {
        for (;;) {
            if (write())
                return true;
            const std::string msg = StringToUtf8(m->Message.Get());
            const bool refused = msg.find(" lost") != std::string::npos ||
                                 msg.find("is claimed by") != std::string::npos;
            if (refused)
                event("refused", id);
            if (refused || msg.find("no longer in state") != std::string::npos)
                return false;
            if (!m->ClaimHeld(id)) {
                event("failed", id);
                return false;
            }
            pause();
        }
    };
    // The "lost" warnings of the runner's managers, each as an event: a report tells the false
    // ones (a claim said lost that its runner then finished).
    const auto lostWarnings = [&](TnvQueueManager &q) {
        for (const String &line : q.ConsoleTools->GetIntLog()) {
            const std::string l = StringToUtf8(line);
            const size_t at = l.find("claim of document ");
            if (at == std::string::npos || l.find(" lost", at) == std::string::npos)
                continue;
            const size_t from = at + 18, to = l.find(' ', from);
            // When it was logged (the line's own time), not when it is read here.
            event("lostwarn", l.substr(from, to - from), log_line_ms(l));
        }
        // The deaths its managers counted: "<id>|<owner of the run that died>".
        for (const String &line : q.ConsoleTools->GetIntLog()) {
            const std::string l = StringToUtf8(line);
            if (l.find("while working on it alone") == std::string::npos)
                continue;
            const auto between = [&](const std::string &from, const std::string &to) {
                const size_t a = l.find(from);
                if (a == std::string::npos)
                    return std::string();
                const size_t b = l.find(to, a + from.size());
                return b == std::string::npos ? std::string()
                                              : l.substr(a + from.size(), b - a - from.size());
            };
            std::string id = between("claim of document ", " by "),
                        owner = between(" by ", " taken back: its run ended without");
            if (owner.empty())
                owner = between(" by ", " counted: its run ended without");
            if (owner.empty()) { // a document set aside: its last death
                id = between("claims of document ", " expired ");
                owner = between("(the last was ", "): set to ERROR");
            }
            if (!id.empty() && !owner.empty())
                event("counted", id + "|" + owner);
        }
        q.ConsoleTools->ClearIntLog();
    };
    const bool saver = env_int("NV_QUEUE_SAVER", 0) != 0;
    std::unique_ptr<TnvDocument> doc;
    // The signature through the document object, as a script saves: load, set, save. A save
    // refused because the row changed since the load is tried again with a new load.
    const auto save = [&](const std::string &id) {
        if (!doc) {
            doc = std::make_unique<TnvDocument>();
            doc->QueueSettings = demo_settings(cs);
            TnvQueueManager &dm = doc->GetQueueManager();
            dm.ConsoleTools->WriteDocLogDatabase = false;
            dm.ConsoleTools->WriteDocMetaDatabase = false;
            dm.ConsoleTools->LogToFile = false;
        }
        if (!doc->LoadFromQueue(id)) {
            m->Message = doc->GetQueueManager().Message.Get();
            return false;
        }
        doc->Document.ScriptBuffer = Utf8ToString(name) + u";";
        event("save", id);
        bool ok = false;
        try {
            ok = doc->SaveToQueue(true, nvTM_Copy, Utf8ToString(name));
        } catch (const std::exception &e) {
            doc->SetErrorMessage(Utf8ToString(e.what()));
        }
        if (ok)
            event("saved", id);
        else
            m->Message = doc->ErrorMessage();
        return ok;
    };
    event("owner", m->ClaimOwner());
    int taken = 0, lost = 0, failures = 0;
    for (bool more = true; more;) {
        TDocumentQueueRecords batch;
        // Claiming first returns the documents of runners that died (their leases ran out).
        if (!m->ClaimQueueRecords(batch, batchSize, TnvQueueTasks{nvQT_Export})) {
            if (++failures > 600) { // a minute without the database
                std::cerr << StringToUtf8(m->Message.Get()) << "\n";
                return 1;
            }
            pause();
            continue;
        }
        failures = 0;
        if (batch.empty()) {
            TnvQueueFilter idle, processing;
            idle.State = "IDLE";
            processing.State = "PROCESSING";
            // Processing first: a document another runner's sweep returns to waiting between
            // the two counts is counted as waiting then, never missed by both.
            if (m->GetQueueRecordCount(processing) == 0 && m->GetQueueRecordCount(idle) == 0)
                break;
            pause(); // claims of a runner that died run out first
            continue;
        }
        for (const TDocumentQueueRecord &entry : batch) {
            const std::string id = entry.Id.Str();
            lostWarnings(*m);
            if (doc)
                lostWarnings(doc->GetQueueManager());
            event("claim", id);
            if (batch.size() == 1)
                event("alone", id);
            if (id == kPoisonId) {
                std::cout << name << " dies of the poison document" << std::endl;
                ::kill(::getpid(), SIGKILL);
            }
            if (workMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(workMs));
            // "Processing": the runner signs the document, then finishes it; both only while
            // its claim holds.
            const auto sign = [&] {
                return saver ? save(id) : m->SetScriptBuffer(id, Utf8ToString(name) + u";");
            };
            const bool done = attempt(id, sign) && attempt(id, [&] {
                                  return m->ClaimQueueRecord(id, nvQS_Processing, nvQS_Export);
                              });
            if (endAfter > 0 && taken + lost + 1 >= endAfter)
                more = false; // after its document: the run ends whatever became of it
            if (!done) {
                ++lost;
                continue;
            }
            event("finish", id);
            ++taken;
            if (dieAfter > 0 && taken == dieAfter) {
                std::cout << name << " is killed after " << taken << " documents" << std::endl;
                ::kill(::getpid(), SIGKILL);
            }
        }
    }
    lostWarnings(*m);
    if (doc)
        lostWarnings(doc->GetQueueManager());
    std::cout << name << " took " << taken << " documents";
    if (lost)
        std::cout << " (" << lost << " claims lost to other runners)";
    std::cout << "\n";
    return 0;
}

int check(const std::string &cs, int count) {
    db::Connection c(cs);
    c.open();
    int documents = 0, bad = 0, takenOver = 0;
    std::map<std::string, int> per_runner;
    for (db::DataSet ds =
             c.query("SELECT ID, STATE, RETRIES, SCRIPTBUFFER FROM nv_queue WHERE SUBID = 0");
         !ds.eof(); ds.next()) {
        ++documents;
        takenOver += ds.value("RETRIES").as_int64() > 0;
        const std::string sig = ds.text("SCRIPTBUFFER");
        const bool once = !sig.empty() && sig.find(';') == sig.size() - 1;
        if (ds.text("STATE") != "EXPORT" || !once) {
            ++bad;
            std::cerr << "document " << ds.text("ID") << ": state " << ds.text("STATE")
                      << ", handled by \"" << sig << "\"\n";
        } else {
            ++per_runner[sig.substr(0, sig.size() - 1)];
        }
    }
    for (const auto &[runner, n] : per_runner)
        std::cout << runner << ": " << n << " documents\n";
    if (documents != count || bad != 0) {
        std::cerr << "FAILED: " << documents << " documents of " << count << ", " << bad
                  << " not handled exactly once\n";
        return 1;
    }
    if (takenOver)
        std::cout << takenOver
                  << " documents of a killed runner were taken over once its claims ran out\n";
    std::cout << "all " << count << " documents were handled exactly once\n";
    return 0;
}

// The figures of a chaos run: <folder>/*.events of the workers, <folder>/kills ("<ms> <name>").
int report(const std::string &cs, int count, const std::string &folder) {
    std::map<std::string, std::vector<std::pair<int64_t, std::string>>> claims; // id: (ms, worker)
    std::map<std::string, int> finishes;
    std::map<std::string, std::set<std::string>> open; // worker: ids claimed, not finished
    // Saves through the document object: (ms before the save, worker, saved) per document.
    struct Save {
        int64_t ms;
        std::string worker;
        bool saved;
    };
    std::map<std::string, std::vector<Save>> saves;
    int refused = 0;
    // Per worker and document: the times of its claims and finishes; the moments workers gave up
    // on documents they could not write; the "lost" warnings they logged.
    std::map<std::pair<std::string, std::string>, std::vector<int64_t>> claimedBy, finishedBy;
    std::vector<std::tuple<int64_t, std::string, std::string>> failures, lostWarnings;
    // The owner identity of each worker, the documents each holds alone (claimed alone, not
    // finished, given up or refused yet), and the deaths counted ("<id>|<owner>").
    std::map<std::string, std::string> ownerOf;
    std::map<std::string, std::set<std::string>> aloneNow;
    std::set<std::string> counted;
    for (const auto &e : std::filesystem::directory_iterator(folder)) {
        if (e.path().extension() != ".events")
            continue;
        const std::string worker = e.path().stem().string();
        std::ifstream in(e.path());
        int64_t ms = 0;
        for (std::string what, id; in >> ms >> what >> id;) {
            if (what == "claim") {
                claims[id].emplace_back(ms, worker);
                open[worker].insert(id);
                claimedBy[{worker, id}].push_back(ms);
            } else if (what == "finish") {
                ++finishes[id];
                open[worker].erase(id);
                aloneNow[worker].erase(id);
                finishedBy[{worker, id}].push_back(ms);
            } else if (what == "owner") {
                ownerOf[worker] = id;
            } else if (what == "alone") {
                aloneNow[worker].insert(id);
            } else if (what == "counted") {
                counted.insert(id);
            } else if (what == "failed") {
                failures.emplace_back(ms, worker, id);
                aloneNow[worker].erase(id);
            } else if (what == "lostwarn") {
                lostWarnings.emplace_back(ms, worker, id);
            } else if (what == "save") {
                saves[id].push_back({ms, worker, false});
            } else if (what == "saved") {
                for (auto it = saves[id].rbegin(); it != saves[id].rend(); ++it)
                    if (it->worker == worker) {
                        it->saved = true;
                        break;
                    }
            } else if (what == "refused") {
                ++refused;
                aloneNow[worker].erase(id);
            }
        }
    }
    // The longest time from a kill to another runner's claim of a document the dead one held;
    // apart, those in which the server was away for a while.
    std::vector<std::pair<int64_t, int64_t>> faults;
    for (const char *name : {"/faults", "/cuts"}) {
        std::ifstream faultsIn(folder + name);
        for (int64_t from = 0, to = 0; faultsIn >> from >> to;)
            faults.emplace_back(from, to);
    }
    const auto faulty = [&](int64_t from, int64_t to) {
        for (const auto &[f, t] : faults)
            if (f <= to && t >= from)
                return true;
        return false;
    };
    int64_t longest = 0, longestWithFault = 0;
    int kills = 0;
    // Deaths that count: a worker killed (by the run, or by the poison document) while it held
    // documents alone, not taken over by another runner before (a runner stopped past its
    // lease and killed later); and the counted ones that were none.
    int deaths = 0, deathsCounted = 0;
    std::set<std::string> deathKeys;
    for (const char *name : {"/kills", "/poisoned"}) {
        std::ifstream in(folder + name);
        int64_t ms = 0;
        for (std::string worker; in >> ms >> worker;)
            for (const std::string &id : aloneNow[worker]) {
                const std::string key = id + "|" + ownerOf[worker];
                deathKeys.insert(key);
                int64_t mine = -1;
                for (int64_t c : claimedBy[{worker, id}])
                    mine = std::max(mine, c);
                bool takenOver = false;
                for (const auto &[c, by] : claims[id])
                    takenOver = takenOver || (by != worker && c > mine && c < ms);
                if (takenOver)
                    continue;
                ++deaths;
                deathsCounted += counted.count(key) > 0;
            }
    }
    int countedNoDeath = 0;
    for (const std::string &key : counted)
        countedNoDeath += deathKeys.count(key) == 0;
    std::ifstream killsIn(folder + "/kills");
    int64_t killed = 0;
    for (std::string worker; killsIn >> killed >> worker;) {
        ++kills;
        for (const std::string &id : open[worker])
            for (const auto &[ms, by] : claims[id])
                if (by != worker && ms >= killed) {
                    bool fault = false;
                    for (const auto &[from, to] : faults)
                        fault = fault || (from <= ms && to >= killed);
                    int64_t &l = fault ? longestWithFault : longest;
                    l = std::max(l, ms - killed);
                    break;
                }
    }
    db::Connection c(cs);
    c.open();
    int exported = 0, stranded = 0, other = 0, documents = 0;
    bool poisonAside = false, poison = false;
    std::string poisonState;
    std::vector<std::string> errors; // the documents in ERROR and why
    for (db::DataSet ds = c.query("SELECT ID, STATE, MESSAGES FROM nv_queue WHERE SUBID = 0");
         !ds.eof(); ds.next()) {
        const std::string state = ds.text("STATE"), id = ds.text("ID");
        if (id == kPoisonId) {
            poison = true;
            poisonAside = state == "ERROR";
            poisonState = state;
            if (poisonAside)
                errors.push_back(id + " (the poison document): " + ds.text("MESSAGES"));
            continue;
        }
        ++documents;
        exported += state == "EXPORT";
        stranded += state == "PROCESSING";
        other += state != "EXPORT" && state != "PROCESSING";
        if (state == "ERROR")
            errors.push_back(id + ": " + ds.text("MESSAGES"));
    }
    int duplicates = 0;
    for (const auto &[id, n] : finishes)
        duplicates += n > 1;
    // A late write that went through: a save begun after another runner had claimed the
    // document since the saver's own claim.
    int through = 0;
    for (const auto &[id, list] : saves)
        for (const Save &sv : list) {
            if (!sv.saved)
                continue;
            int64_t mine = -1;
            for (const auto &[ms, by] : claims[id])
                if (by == sv.worker && ms <= sv.ms)
                    mine = std::max(mine, ms);
            for (const auto &[ms, by] : claims[id])
                through += by != sv.worker && ms > mine && ms < sv.ms;
        }
    // A document a live runner could not write and gave up: the time until another runner
    // claimed it. Beyond a lease, a renewal interval and a second for the sweep it was withheld
    // (unless the server or the path was away meanwhile).
    const int64_t leaseMs = env_int("NV_QUEUE_LEASE_MS", 300000);
    const int64_t bound = leaseMs + leaseMs / 3 + 1000;
    int withheld = 0, redoneAfterCut = 0;
    int64_t longestWithheld = 0;
    std::vector<std::pair<int64_t, int64_t>> cuts;
    {
        std::ifstream in(folder + "/cuts");
        for (int64_t from = 0, to = 0; in >> from >> to;)
            cuts.emplace_back(from, to);
    }
    std::vector<std::pair<int64_t, int64_t>> serverFaults;
    {
        std::ifstream in(folder + "/faults");
        for (int64_t from = 0, to = 0; in >> from >> to;)
            serverFaults.emplace_back(from, to);
    }
    for (const auto &[failed, worker, id] : failures) {
        // Given up during or just after a cut (and no server fault), and claimed (and done
        // again) by another runner since the cut began.
        int64_t cutFrom = -1;
        for (const auto &[from, to] : cuts)
            if (failed >= from && failed <= to + leaseMs)
                cutFrom = from;
        for (const auto &[from, to] : serverFaults)
            if (cutFrom >= 0 && from <= failed && to + leaseMs >= cutFrom)
                cutFrom = -1;
        for (const auto &[ms, by] : claims[id])
            if (cutFrom >= 0 && by != worker && ms >= cutFrom) {
                ++redoneAfterCut;
                break;
            }
    }
    for (const auto &[failed, worker, id] : failures) {
        int64_t next = -1;
        for (const auto &[ms, by] : claims[id])
            if (by != worker && ms >= failed && (next < 0 || ms < next))
                next = ms;
        if (next < 0 || faulty(failed, next))
            continue;
        longestWithheld = std::max(longestWithheld, next - failed);
        withheld += next - failed > bound;
    }
    // A "lost" warning of a claim that its runner then finished under that claim (before it
    // claimed the document again) was false.
    int falseLost = 0;
    for (const auto &[warned, worker, id] : lostWarnings) {
        int64_t claimed = -1, next = -1;
        for (int64_t ms : claimedBy[{worker, id}])
            if (ms <= warned)
                claimed = std::max(claimed, ms);
        for (int64_t ms : claimedBy[{worker, id}])
            if (ms > claimed && (next < 0 || ms < next))
                next = ms;
        bool finished = false;
        for (int64_t ms : finishedBy[{worker, id}])
            finished = finished || (ms >= claimed && (next < 0 || ms < next));
        falseLost += claimed >= 0 && finished;
    }
    int healthyInError = 0;
    for (const std::string &e : errors)
        healthyInError += e.rfind(kPoisonId, 0) != 0;
    int stops = 0;
    std::ifstream stopsIn(folder + "/stops");
    for (std::string line; std::getline(stopsIn, line);)
        stops += !line.empty();
    const int lost = count - documents;
    std::cout << "documents:          " << count << "\n"
              << "kills:              " << kills << "\n"
              << "stopped runners:    " << stops << "\n"
              << "finished once:      " << exported - duplicates << "\n"
              << "duplicates:         " << duplicates << "\n"
              << "lost:               " << lost << "\n"
              << "stranded:           " << stranded << "\n"
              << "in other states:    " << other << "\n"
              << "in ERROR:           " << errors.size() << "\n";
    for (const std::string &e : errors)
        std::cout << "  " << e << "\n";
    if (poison && !poisonAside)
        std::cout << "poison document:    in " << poisonState << ", not set aside\n";
    std::cout << "healthy in ERROR:   " << healthyInError << "\n"
              << "given up (failed):  " << failures.size() << "\n"
              << "withheld by a live runner beyond a lease: " << withheld << " (longest "
              << longestWithheld << " ms from giving up to another runner's claim)\n"
              << "lost warnings:      " << lostWarnings.size() << ", false: " << falseLost << "\n"
              << "deaths counted:     " << deathsCounted << " of " << deaths
              << " deaths of runners working on a document alone\n"
              << "counted, no death:  " << countedNoDeath << "\n"
              << "redone after a cut: " << redoneAfterCut << "\n";
    std::cout << "late writes:        " << refused << " refused, " << through << " through\n";
    std::cout << "longest takeover:   " << longest << " ms after a kill (lease "
              << env_int("NV_QUEUE_LEASE_MS", 300000) << " ms)\n"
              << "  with a server fault between: " << longestWithFault << " ms\n";
    return exported == count && duplicates == 0 && stranded == 0 && lost == 0 && through == 0 &&
                   (!poison || poisonAside) && healthyInError == 0 && withheld == 0 &&
                   falseLost == 0 && countedNoDeath == 0
               ? 0
               : 1;
}

} // namespace

int main(int argc, char **argv) {
    // The registry's installation is read (the queue's settings, its blob folder): not one that
    // another user controls.
    nv::InstallationOwners::Request owners;
    owners.CommandLine.assign(argv, argv + argc);
    if (const std::string problem = nv::InstallationOwners::Problem(owners); !problem.empty()) {
        std::cerr << "nvqueue_demo: " << problem << "\n";
        return 2;
    }
    if (argc == 5 && std::string(argv[1]) == "report") {
        try {
            return report(argv[2], std::atoi(argv[3]), argv[4]);
        } catch (const std::exception &e) {
            std::cerr << e.what() << "\n";
            return 1;
        }
    }
    if (argc != 4) {
        std::cerr << "usage: nvqueue_demo setup|work|check <connection string> <count|name>\n"
                     "       nvqueue_demo report <connection string> <count> <folder>\n";
        return 1;
    }
    const std::string mode = argv[1], cs = argv[2], arg = argv[3];
    try {
        if (mode == "setup")
            return setup(cs, std::atoi(arg.c_str()));
        if (mode == "work")
            return work(cs, arg);
        if (mode == "check")
            return check(cs, std::atoi(arg.c_str()));
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "unknown mode " << mode << "\n";
    return 1;
}
