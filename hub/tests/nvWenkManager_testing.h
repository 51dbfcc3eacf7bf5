// Helpers of the hub tests: an installation (registry folder, system folder, data link) on
// SQLite or on the MariaDB test server with fresh tables, work-queue nodes, and worker
// processes of this test program.
#pragma once

#include "hub/nvWenkManager.h"

#include "foundation/nvDateTime.h"
#include "foundation/nvUnicode.h"
#include "platform/db/nvDbDataLink.h"
#include "platform/db/nvDbSchema.h"

#include "nvConfigManager_testing.h"
#include "nvDbTestServer.h"
#include "platform/tests/test_util.h"
#include "platform/tests/worker_process.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

extern char **environ;

namespace hubtest {

using cfgtest::Backend;
using cfgtest::BackendName;

inline std::string S(const nv::String &s) {
    return nv::StringToUtf8(s);
}
inline nv::String U(const std::string &s) {
    return nv::Utf8ToString(s);
}

inline std::string ReadFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
inline void WriteFile(const std::string &path, const std::string &data) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << data;
}

constexpr const char16_t *kQueuesNode = u"/norvik/Software/norvik wenk daemon/Queues";

// Runs a program with arguments (no shell); its exit code, -1 when it did not run or end.
inline int RunProgram(std::vector<std::string> argv, std::string *output = nullptr,
                      const std::string &outFile = {}) {
    std::vector<char *> args;
    for (auto &a : argv)
        args.push_back(a.data());
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    if (!outFile.empty()) {
        ::posix_spawn_file_actions_addopen(&actions, 1, outFile.c_str(),
                                           O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ::posix_spawn_file_actions_adddup2(&actions, 1, 2);
    }
    pid_t pid = -1;
    const int rc = ::posix_spawnp(&pid, argv[0].c_str(), &actions, nullptr, args.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (rc != 0)
        return -1;
    int status = 0;
    std::string where;
    if (!nv::platform::test::WaitChild(pid, std::chrono::seconds(300), status, &where)) {
        std::fprintf(stderr, "%s did not end within 300 s: killed; it was at: %s\n",
                     argv[0].c_str(), where.c_str());
        return -1;
    }
    if (!WIFEXITED(status))
        return -1;
    if (output && !outFile.empty())
        *output = ReadFile(outFile);
    return WEXITSTATUS(status);
}

// The files Ghostscript makes of a PostScript program (the arguments, and
// "-sOutputFile=<folder>/<Output>"), made once per test program into a folder of their own
// that the tests copy from: the folder, empty when Ghostscript failed.
inline std::string GsOnce(const std::string &PostScript, const std::vector<std::string> &Args,
                          const std::string &Output) {
    static const nv::platform::test::TempDir root;
    static std::map<std::string, std::string> made;
    std::string key = PostScript + '\n' + Output;
    for (const std::string &a : Args)
        key += '\n' + a;
    if (const auto it = made.find(key); it != made.end())
        return it->second;
    const std::string folder = root.file(std::to_string(made.size()));
    std::filesystem::create_directories(folder);
    WriteFile(folder + "/input.ps", PostScript);
    std::vector<std::string> argv = {"gs", "-q", "-dBATCH", "-dNOPAUSE", "-dSAFER"};
    argv.insert(argv.end(), Args.begin(), Args.end());
    argv.push_back("-sOutputFile=" + folder + "/" + Output);
    argv.push_back(folder + "/input.ps");
    return made[key] = RunProgram(argv) == 0 ? folder : std::string();
}

// An installation of its own per test: the hub's managers find the database through it.
class HubTest : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        dir_ = ::testing::TempDir() + "nv-hub-" + std::to_string(::getpid()) + "-" +
               std::to_string(++counter_);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_ + "/sys/cfg");
        std::filesystem::create_directories(dir_ + "/registry");
        if (GetParam() == Backend::SQLite) {
            cs_ = "Provider=SQLite;Data Source=" + dir_ + "/system.db";
        } else {
            try {
                cs_ = nv::db::test::MariaDbServer::shared().connection_string();
            } catch (const std::exception &e) {
                FAIL() << e.what();
            }
        }
        ::setenv("NORVIK_REGISTRY", (dir_ + "/registry").c_str(), 1);
        ::setenv("ZUDUVOVEV", (dir_ + "/sys").c_str(), 1);
        UseDatabase();
    }
    // Points the installation at cs_ and makes fresh configuration, log and hub tables there.
    void UseDatabase() {
        tree_.reset();
        conn_.reset();
        nv::db::DataLink::write(dir_ + "/sys/cfg/nvsyscfg.udl", cs_);
        nv::TnvConfigDbSettings settings;
        settings.ReconnectDelayMs = 0;
        settings.ConnectionString = U(cs_);
        seams_.emplace(nv::ConfigSeams(), [settings](nv::TnvConfigSeams &s) {
            s.DbSettingsReader = [settings] { return settings; };
        });
        conn_ = std::make_unique<nv::db::Connection>(cs_);
        conn_->open();
        for (const char *t : {"nv_configuration", "nv_log", "nv_meta", "nv_wenk_tacks",
                              "nv_wenk_blobs", "nv_wenk_tacklocks", "nv_wenk_queuelocks"})
            conn_->execute(std::string("DROP TABLE IF EXISTS ") + t);
        nv::db::create_configuration_schema(*conn_);
        nv::db::create_document_log_schema(*conn_);
        nv::db::create_hub_schema(*conn_);
        tree_ = std::make_unique<nv::TnvConfigManager>(false, U(cs_), u"nv_configuration");
    }
    void TearDown() override {
        tree_.reset();
        conn_.reset();
        seams_.reset();
        ::unsetenv("NORVIK_REGISTRY");
        ::unsetenv("ZUDUVOVEV");
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }

    // A queue node below the Queues node with its properties (Active and Id among them).
    void Queue(const nv::String &Path,
               std::initializer_list<std::pair<const char16_t *, nv::Variant>> Props) {
        for (const auto &[name, value] : Props)
            ASSERT_TRUE(tree_->SetConfigValue(kQueuesNode + Path, name, value))
                << S(tree_->Message.Get());
    }
    // An active queue with an id.
    void ActiveQueue(const nv::String &Path, const std::string &Id) {
        Queue(Path, {{u"Active", nv::Variant(true)}, {u"Id", nv::Variant(U(Id))}});
    }
    std::unique_ptr<nv::TnvWenkManager> Manager() {
        auto m = std::make_unique<nv::TnvWenkManager>();
        return m;
    }
    int64_t Count(const std::string &sql, const nv::db::Params &params = {}) {
        return conn_->query(sql, params).value(size_t{0}).as_int64();
    }
    std::string Text(const std::string &sql, const nv::db::Params &params = {}) {
        nv::db::DataSet ds = conn_->query(sql, params);
        return ds.eof() ? std::string("<none>") : ds.value(size_t{0}).as_text();
    }
    std::string BlobFolder(const std::string &QueueId) const {
        return dir_ + "/sys/data/wenk/" + QueueId + "/";
    }
    std::vector<std::string> Files(const std::string &folder) const {
        std::vector<std::string> r;
        std::error_code ec;
        for (const auto &e : std::filesystem::directory_iterator(folder, ec))
            r.push_back(e.path().filename().string());
        std::sort(r.begin(), r.end());
        return r;
    }
    // The number of log lines containing Text.
    static int LogLines(const nv::TnvConsoleTools &Log, const std::string &Text) {
        int n = 0;
        for (const nv::String &l : Log.GetIntLog())
            if (S(l).find(Text) != std::string::npos)
                ++n;
        return n;
    }

    bool XmlLintAccepts(const std::string &xml, std::string *err = nullptr) {
        const std::string f = dir_ + "/lint.xml";
        WriteFile(f, xml);
        return RunProgram({"xmllint", "--noout", f}, err, dir_ + "/lint.out") == 0;
    }

    static inline int counter_ = 0;
    std::string dir_, cs_;
    std::unique_ptr<nv::db::Connection> conn_;
    std::optional<nv::ScopedSeamOverride<nv::TnvConfigSeams>> seams_;
    std::unique_ptr<nv::TnvConfigManager> tree_;
};

// Pipes between the test and its workers: "go" releases all workers at once (its write end
// closed), "done" carries one byte from each worker, "release" ends their wait (closed too).
struct WorkerPipes {
    int go[2] = {-1, -1};
    int done[2] = {-1, -1};
    int release[2] = {-1, -1};
    WorkerPipes() {
        if (::pipe(go) != 0 || ::pipe(done) != 0 || ::pipe(release) != 0)
            throw std::runtime_error("pipe");
    }
    ~WorkerPipes() {
        for (int *p : {go, done, release})
            for (int i = 0; i < 2; ++i)
                if (p[i] >= 0)
                    ::close(p[i]);
    }
    void Go() { CloseFd(go[1]); }
    void Release() { CloseFd(release[1]); }
    static void CloseFd(int &fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // Waits for N bytes on the done pipe; false when the deadline passes or all writers end.
    bool WaitDone(int n, int seconds = 120) {
        CloseFd(done[1]);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (n > 0) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  deadline - std::chrono::steady_clock::now())
                                  .count();
            pollfd p{done[0], POLLIN, 0};
            if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0)
                return false;
            char buf[64];
            const ssize_t r = ::read(done[0], buf, std::min<size_t>(sizeof buf, size_t(n)));
            if (r <= 0)
                return false;
            n -= static_cast<int>(r);
        }
        return true;
    }
};

// Starts this test program as a worker running the test HubWorker.<name> with the environment
// added (its output to the test's error output); with Pipes the worker gets the read end of "go"
// and "release" and the write end of "done" (NV_HUB_GO_FD, NV_HUB_RELEASE_FD, NV_HUB_DONE_FD). Its
// process id, -1 when it did not start.
inline pid_t SpawnWorker(const std::string &name, const std::map<std::string, std::string> &env,
                         WorkerPipes *Pipes = nullptr) {
    nv::platform::test::WorkerSpawn w{"HubWorker." + name, {}, false, {}};
    for (const auto &[k, v] : env)
        w.Env.push_back(k + "=" + v);
    w.Env.push_back("NV_HUB_WORKER=1");
    if (Pipes) {
        w.Env.push_back("NV_HUB_GO_FD=" + std::to_string(Pipes->go[0]));
        w.Env.push_back("NV_HUB_RELEASE_FD=" + std::to_string(Pipes->release[0]));
        w.Env.push_back("NV_HUB_DONE_FD=" + std::to_string(Pipes->done[1]));
        // The worker must not hold the ends the test closes to signal.
        w.CloseFds = {Pipes->go[1], Pipes->release[1], Pipes->done[0]};
    }
    return nv::platform::test::SpawnWorker(w);
}

using nv::platform::test::WaitWorker;

// In a worker: the value of an environment variable ("" when unset).
inline std::string Env(const char *name) {
    const char *v = std::getenv(name);
    return v ? v : "";
}
// In a worker: blocks until the test closes the write end of the pipe named by the variable.
inline void WaitForEof(const char *fdVariable) {
    const int fd = std::atoi(Env(fdVariable).c_str());
    char c;
    while (::read(fd, &c, 1) > 0) {
    }
}
// In a worker: one byte to the test.
inline void SignalDone() {
    const int fd = std::atoi(Env("NV_HUB_DONE_FD").c_str());
    const char c = 'x';
    (void)!::write(fd, &c, 1);
}

// ---- Export of finished tacks ----

// One tack written straight into the hub's tables, with Blobs blob rows and files; the files
// hold "<tack id>/<n>".
struct ExportTackSpec {
    std::string QueueId, Id, StackId, State = "EXPORT";
    int Blobs = 1;
    int Priority = 0;
    std::string UserName = "alice", MetaData;
};

// A hub installation with fresh processing-queue and lease tables and the document log off.
class HubExportTest : public HubTest {
protected:
    void SetUp() override {
        HubTest::SetUp();
        if (HasFatalFailure())
            return;
        PrepareExportTables();
    }
    void PrepareExportTables() {
        for (const char *t : {"nv_queue", "nv_wenk_leases"})
            conn_->execute(std::string("DROP TABLE IF EXISTS ") + t);
        nv::db::create_queue_schema(*conn_);
        nv::db::create_hub_schema(*conn_);
        for (const char16_t *key : {u"DocLogCreate", u"DocMetaCreate"})
            ASSERT_TRUE(tree_->SetConfigValue(u"/norvik/Software/Basics/Common", key,
                                              nv::Variant(nv::String(u"False"))));
    }
    // Moves the installation to a MariaDB server of this process alone (one that the test may
    // restart).
    void UseOwnServer() {
        cs_ = nv::db::test::MariaDbServer::own().connection_string();
        UseDatabase();
        PrepareExportTables();
    }
    // An active queue with an id and a task (EXPORT, PLUVEX or MOVE) and further properties.
    void TaskQueue(const nv::String &Path, const std::string &Id, const nv::String &Task,
                   std::initializer_list<std::pair<const char16_t *, nv::Variant>> More = {}) {
        ActiveQueue(Path, Id);
        Queue(Path, {{u"QueueTask", nv::Variant(Task)}});
        Queue(Path, More);
    }
    std::string QueueBlobFolder() const { return dir_ + "/sys/data/blobs/"; }
    // The tacks in one transaction, their blob files beside.
    void PutTacks(const std::vector<ExportTackSpec> &Tacks) {
        nv::db::Transaction tx(*conn_);
        nv::db::Query tack(
            *conn_, "INSERT INTO nv_wenk_tacks (ID,QUEUEID,STACKID,STATE,KEYHASH,CREATIONDATE,"
                    "CHANGEDATE,PRIORITY,USERNAME,CLIENT,APPLICATION,SUBJECT,METADATA,"
                    "METATABLEDATA,PROCESSLOG,MESSAGES) VALUES (:ID,:QUEUEID,:STACKID,:STATE,"
                    ":KEYHASH,:CREATIONDATE,:CHANGEDATE,:PRIORITY,:USERNAME,:CLIENT,:APPLICATION,"
                    ":SUBJECT,:METADATA,:METATABLEDATA,:PROCESSLOG,:MESSAGES)");
        nv::db::Query blob(
            *conn_, "INSERT INTO nv_wenk_blobs (ID,SORTID,TACKID,QUEUEID,STACKID,STATE,"
                    "CREATIONDATE,USERNAME,EXTENSION,MIMETYPE,BLOBNAME,BLOBSIZE,BLOBDATA,BLOBLINK,"
                    "PAGECOUNT,COMPRESSED) VALUES (:ID,:SORTID,:TACKID,:QUEUEID,:STACKID,:STATE,"
                    ":CREATIONDATE,:USERNAME,:EXTENSION,:MIMETYPE,:BLOBNAME,:BLOBSIZE,:BLOBDATA,"
                    ":BLOBLINK,:PAGECOUNT,:COMPRESSED)");
        for (const ExportTackSpec &t : Tacks) {
            const std::string stamp = nv::TnvDateTime::DateTimeToTimeStampStr(
                nv::Now() + static_cast<double>(++stampCounter_) / 86400000.0);
            tack.clear_bindings();
            tack.bind("ID", t.Id)
                .bind("QUEUEID", t.QueueId)
                .bind("STATE", t.State)
                .bind("KEYHASH", "K" + t.Id)
                .bind("CREATIONDATE", stamp)
                .bind("CHANGEDATE", stamp)
                .bind("PRIORITY", t.Priority)
                .bind("USERNAME", t.UserName)
                .bind("CLIENT", "host1")
                .bind("APPLICATION", "scan")
                .bind("SUBJECT", "subject " + t.Id)
                .bind("METADATA",
                      nv::db::Value::binary(t.MetaData.empty() ? std::string("<nvMetaData/>")
                                                               : t.MetaData))
                .bind("METATABLEDATA", nv::db::Value::binary(""))
                .bind("PROCESSLOG", "log " + t.Id)
                .bind("MESSAGES", "");
            if (t.StackId.empty())
                tack.bind("STACKID", nv::db::Value());
            else
                tack.bind("STACKID", t.StackId);
            tack.execute();
            std::filesystem::create_directories(BlobFolder(t.QueueId));
            for (int b = 0; b < t.Blobs; ++b) {
                const std::string id = t.Id + "B" + std::to_string(b);
                WriteFile(BlobFolder(t.QueueId) + id + ".tif", t.Id + "/" + std::to_string(b));
                blob.clear_bindings();
                blob.bind("ID", id)
                    .bind("SORTID", b + 1)
                    .bind("TACKID", t.Id)
                    .bind("QUEUEID", t.QueueId)
                    .bind("STACKID", t.StackId)
                    .bind("STATE", "IDLE")
                    .bind("CREATIONDATE", stamp)
                    .bind("USERNAME", t.UserName)
                    .bind("EXTENSION", ".tif")
                    .bind("MIMETYPE", "image/tiff")
                    .bind("BLOBNAME", "page" + std::to_string(b))
                    .bind("BLOBSIZE", int64_t{0})
                    .bind("BLOBDATA", nv::db::Value::binary(""))
                    .bind("BLOBLINK", id + ".tif")
                    .bind("PAGECOUNT", 1)
                    .bind("COMPRESSED", "0");
                blob.execute();
            }
        }
        tx.commit();
    }
    // Tacks "<prefix><n>" of a queue in stacks of StackSize ("<prefix>S<n / StackSize>").
    std::vector<ExportTackSpec> StackedTacks(const std::string &QueueId, const std::string &Prefix,
                                             int Count, int StackSize, int Blobs = 1) {
        std::vector<ExportTackSpec> r;
        for (int i = 0; i < Count; ++i) {
            ExportTackSpec t;
            t.QueueId = QueueId;
            t.Id = Prefix + std::to_string(i);
            t.StackId = Prefix + "S" + std::to_string(i / StackSize);
            t.Blobs = Blobs;
            r.push_back(t);
        }
        return r;
    }
    // Files below a folder, recursively (relative names).
    std::vector<std::string> AllFiles(const std::string &folder) const {
        std::vector<std::string> r;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file())
                r.push_back(std::filesystem::relative(it->path(), folder).string());
        std::sort(r.begin(), r.end());
        return r;
    }
    int stampCounter_ = 0;
};

// ---- Hot folders ----

// Moves a file's modification time Seconds into the past: hot-folder tests age their files
// instead of waiting.
inline void HotAgeFile(const std::string &path, int seconds) {
    struct timespec ts[2];
    ::clock_gettime(CLOCK_REALTIME, &ts[1]);
    ts[1].tv_sec -= seconds;
    ts[0] = ts[1];
    if (::utimensat(AT_FDCWD, path.c_str(), ts, 0) != 0)
        throw std::runtime_error("utimensat " + path);
}

// A hot-folder document "<folder><name>" (document JSON when name ends in ".json" in any
// case, else document XML) with one blob referenced as Ref, written beside it as Ref + ".pdf"
// holding Content; both aged by AgeSeconds.
inline void WriteHotDocument(const std::string &folder, const std::string &name,
                             const std::string &ref, const std::string &content,
                             int ageSeconds = 10) {
    std::string ext = name.size() >= 5 ? name.substr(name.size() - 5) : std::string();
    for (char &c : ext)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (ext == ".json")
        WriteFile(folder + name, "{\"Id\":\"D\",\"Subject\":\"" + name +
                                     "\",\"Blobs\":[{\"Reference\":\"" + ref +
                                     "\",\"Extension\":\".pdf\",\"Name\":\"" + ref + ".pdf\"}]}");
    else
        WriteFile(folder + name, "<nvDocument Id=\"D\"><Subject>" + name +
                                     "</Subject><Content><Blobs><Blob><Reference>" + ref +
                                     "</Reference><Extension>.pdf</Extension><Name>" + ref +
                                     ".pdf</Name></Blob></Blobs></Content></nvDocument>");
    WriteFile(folder + ref + ".pdf", content);
    HotAgeFile(folder + name, ageSeconds);
    HotAgeFile(folder + ref + ".pdf", ageSeconds);
}

} // namespace hubtest
