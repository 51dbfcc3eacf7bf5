// nvqueue_demo: runners sharing one processing queue.
//   nvqueue_demo setup <connection string> <count>   creates the queue table, fills it with
//                                                    <count> small waiting documents
//   nvqueue_demo work <connection string> <name>     claims, processes and finishes documents
//                                                    until none waits; prints how many it took
//   nvqueue_demo check <connection string> <count>   checks that every document was handled
//                                                    exactly once
// Exit code 0 on success, 1 on a failure (the reason on stderr).
#include "queue/nvQueueManager.h"

#include "foundation/nvUnicode.h"
#include "platform/db/nvDbSchema.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <map>
#include <string>

using namespace nv;

namespace {

std::unique_ptr<TnvQueueManager> open_queue(const std::string &cs) {
    TnvQueueSettings s;
    s.ConnectionString = Utf8ToString(cs);
    s.BlobPath =
        Utf8ToString((std::filesystem::temp_directory_path() / "nvqueue-demo-blobs").string());
    auto m = std::make_unique<TnvQueueManager>(s);
    // The demo database has no configuration tree for the document log's settings.
    m->ConsoleTools->WriteDocLogDatabase = false;
    m->ConsoleTools->WriteDocMetaDatabase = false;
    return m;
}

int setup(const std::string &cs, int count) {
    {
        db::Connection c(cs);
        c.open();
        c.execute("DROP TABLE IF EXISTS nv_queue");
        db::create_queue_schema(c);
    }
    auto m = open_queue(cs);
    for (int i = 0; i < count; ++i) {
        TDocumentQueueRecord r;
        InitQueueRecord(r);
        r.State = nvQS_Idle;
        r.Task = nvQT_Export;
        r.Priority = i % 3;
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
    std::cout << "queued " << count << " documents\n";
    return 0;
}

int work(const std::string &cs, const std::string &name) {
    auto m = open_queue(cs);
    int taken = 0;
    for (;;) {
        TDocumentQueueRecords batch;
        if (!m->GetQueueRecordHeader(batch, 20, TnvQueueTasks{nvQT_Export})) {
            std::cerr << StringToUtf8(m->Message.Get()) << "\n";
            return 1;
        }
        if (batch.empty())
            break;
        for (const TDocumentQueueRecord &entry : batch) {
            // Only a successful claim makes the document ours; another runner may be first.
            if (!m->ClaimQueueRecord(entry.Id.Str(), nvQS_Idle, nvQS_Processing))
                continue;
            TDocumentQueueRecord doc;
            if (!m->GetQueueRecord(doc, entry.Id, -1, true)) {
                std::cerr << StringToUtf8(m->Message.Get()) << "\n";
                return 1;
            }
            // "Processing": the runner signs the document, then finishes it.
            const String signed_by = doc.ScriptBuffer + Utf8ToString(name) + u";";
            if (!m->SetScriptBuffer(entry.Id.Str(), signed_by) ||
                !m->ClaimQueueRecord(entry.Id.Str(), nvQS_Processing, nvQS_Export)) {
                std::cerr << StringToUtf8(m->Message.Get()) << "\n";
                return 1;
            }
            ++taken;
        }
    }
    std::cout << name << " took " << taken << " documents\n";
    return 0;
}

int check(const std::string &cs, int count) {
    db::Connection c(cs);
    c.open();
    int documents = 0, bad = 0;
    std::map<std::string, int> per_runner;
    for (db::DataSet ds = c.query("SELECT ID, STATE, SCRIPTBUFFER FROM nv_queue WHERE SUBID = 0");
         !ds.eof(); ds.next()) {
        ++documents;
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
    std::cout << "all " << count << " documents were handled exactly once\n";
    return 0;
}

} // namespace

int main(int argc, char **argv) {
    if (argc != 4) {
        std::cerr << "usage: nvqueue_demo setup|work|check <connection string> <count|name>\n";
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
