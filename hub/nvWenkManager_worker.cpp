// The preview worker: a thread of the manager that makes the page previews and stores the page
// counts of the blobs just stored (the manager's work list, about every two seconds) and of
// stored blobs without a page count (about every ten seconds). Nothing happens while
// WebImageGenerate is off.
//
// The search for page-less blobs runs only under the lease "previews", so managers sharing the
// hub do not render the same backlog; the work list is this manager's own and needs none. A
// blob whose previews fail (its file gone, an unreadable file, a row that vanished) is logged
// and gets the page count 0, so it is not tried again; the worker goes on with the next.
#include "hub/nvWenkManager.h"

#include "hub/nvWenkManager_internal.h"

#include <iterator>

namespace nv {

using namespace hub_detail;

namespace {

constexpr char kWorkerLease[] = "previews";
constexpr size_t kWorkerSearchRows = 1000;

// The page-less search, limited by the row-limit form of the database family.
std::string worker_pageless_sql(db::DatabaseType Type, const std::string &Table) {
    const std::string where = " WHERE PAGECOUNT = -1 OR PAGECOUNT IS NULL";
    const std::string n = std::to_string(kWorkerSearchRows);
    switch (Type) {
    case db::DatabaseType::MSSQL:
    case db::DatabaseType::MSSQL2000:
    case db::DatabaseType::MSSQL2005:
    case db::DatabaseType::MSSQL2008:
    case db::DatabaseType::MSSQL2012:
    case db::DatabaseType::MSSQL2014:
    case db::DatabaseType::MSSQL2016:
        return "SELECT TOP(" + n + ") ID,PAGECOUNT FROM " + Table + where;
    case db::DatabaseType::Oracle:
    case db::DatabaseType::DB2:
        return "SELECT ID,PAGECOUNT FROM " + Table + where + " FETCH FIRST " + n + " ROWS ONLY";
    case db::DatabaseType::Informix:
        return "SELECT FIRST " + n + " ID,PAGECOUNT FROM " + Table + where;
    default:
        return "SELECT ID,PAGECOUNT FROM " + Table + where + " LIMIT " + n;
    }
}

} // namespace

// ---- The manager's side ----

void TnvWenkManager::GetBlobWorkList(TnvBlobs &AList) {
    std::lock_guard<std::mutex> lock(FBlobListLock);
    AList.insert(AList.end(), std::make_move_iterator(FBlobWorkList.begin()),
                 std::make_move_iterator(FBlobWorkList.end()));
    FBlobWorkList.clear();
}

void TnvWenkManager::StopPreviewWorker(bool Wait) {
    if (!FWorkerThread)
        return;
    FWorkerThread->Terminate();
    if (Wait)
        FWorkerThread->WaitFor();
}

uint64_t TnvWenkManager::PreviewWorkerCycles() const {
    return FWorkerThread ? FWorkerThread->Cycles() : 0;
}

// ---- The thread ----

TnvWenkManager::TnvWenkWorkerThread::TnvWenkWorkerThread(TnvWenkManager &AOwner) : FOwner(AOwner) {}

TnvWenkManager::TnvWenkWorkerThread::~TnvWenkWorkerThread() {
    Terminate();
    WaitFor();
}

void TnvWenkManager::TnvWenkWorkerThread::Start() {
    std::lock_guard<std::mutex> lock(FJoinLock);
    if (!FThread.joinable() && !Terminated())
        FThread = std::thread([this] { Execute(); });
}

void TnvWenkManager::TnvWenkWorkerThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(FWakeLock);
        FTerminated = true;
    }
    FWake.notify_all();
}

void TnvWenkManager::TnvWenkWorkerThread::WaitFor() {
    std::lock_guard<std::mutex> lock(FJoinLock);
    if (FThread.joinable())
        FThread.join();
}

void TnvWenkManager::TnvWenkWorkerThread::Execute() {
    for (uint64_t cycle = 0; !Terminated(); ++cycle) {
        // Even cycles take the work list; every tenth also searches the page-less blobs.
        if (cycle % 2 == 0) {
            try {
                TnvBlobs list;
                TakeBlobWorkList(list);
                ProcessBlobList(list, false);
                if (cycle % 10 == 0 && !Terminated()) {
                    list.clear();
                    if (LoadPagelessBlobs(list))
                        ProcessBlobList(list, true);
                }
            } catch (const std::exception &e) {
                // Each blob has its own catch; this one keeps anything else from ending the
                // thread (and the process).
                FOwner.AddLog(nvLog_Error, u"preview worker exception (" + ErrorText(e) + u")");
            }
        }
        FCycles.fetch_add(1);
        std::unique_lock<std::mutex> lock(FWakeLock);
        FWake.wait_for(lock, std::chrono::seconds(1), [this] { return FTerminated.load(); });
    }
    if (FLeaseHeld) {
        try {
            FOwner.ReleaseLease(kWorkerLease);
        } catch (const std::exception &) { // it expires by itself
        }
    }
}

void TnvWenkManager::TnvWenkWorkerThread::TakeBlobWorkList(TnvBlobs &List) {
    if (FOwner.WebImageGenerate)
        FOwner.GetBlobWorkList(List);
}

bool TnvWenkManager::TnvWenkWorkerThread::LoadPagelessBlobs(TnvBlobs &List) {
    if (!FOwner.WebImageGenerate)
        return false;
    std::vector<std::string> ids;
    try {
        FLeaseHeld = FOwner.TakeLease(kWorkerLease, FOwner.PreviewLeaseMs);
        if (!FLeaseHeld)
            return false;
        FLeaseRenewed = std::chrono::steady_clock::now();
        const std::string sql =
            worker_pageless_sql(FOwner.FPool->Type(), TableSql(FOwner.BlobTableName));
        RunStatements(*FOwner.FPool, [&](BorrowedConnection &c) {
            ids.clear();
            for (db::DataSet ds = c->query(sql); !ds.eof(); ds.next())
                ids.push_back(ds.text("ID"));
        });
    } catch (const std::exception &e) {
        // Read again ten cycles later.
        FOwner.AddLog(nvLog_Warning,
                      u"search for blobs without page count failed (" + ErrorText(e) + u")");
        return false;
    }
    for (const std::string &id : ids) {
        TnvBlob b;
        b.BlobRefId = id;
        try {
            b.BlobLink = FOwner.GetBlobLink(TIdType(id));
        } catch (const std::exception &) {
            // Left to the preview step, which reports the blob's own failure.
        }
        List.push_back(std::move(b));
    }
    return !List.empty();
}

void TnvWenkManager::TnvWenkWorkerThread::ProcessBlobList(TnvBlobs &List, bool UnderLease) {
    for (const TnvBlob &b : List) {
        if (Terminated() || !FOwner.WebImageGenerate)
            return;
        if (UnderLease) {
            // A long backlog keeps the lease; when another manager took it over, it goes on
            // with the backlog.
            const auto leaseMs = std::chrono::milliseconds(FOwner.PreviewLeaseMs.load());
            if (std::chrono::steady_clock::now() - FLeaseRenewed > leaseMs / 3) {
                try {
                    FLeaseHeld = FOwner.TakeLease(kWorkerLease, leaseMs.count());
                } catch (const std::exception &) {
                    FLeaseHeld = false;
                }
                if (!FLeaseHeld)
                    return;
                FLeaseRenewed = std::chrono::steady_clock::now();
            }
        }
        int32_t pages = 0;
        try {
            FOwner.GenerateAlternativeBlob(TIdType(b.BlobRefId.substr(0, 32)), pages, b.BlobLink,
                                           true);
        } catch (const std::exception &e) {
            pages = 0;
            FOwner.AddLog(nvLog_Error, u"previews of blob " + AnsiToString(b.BlobRefId) +
                                           u" failed (" + ErrorText(e) + u")");
        }
        UpdateBlobPageCount(b, pages);
    }
}

void TnvWenkManager::TnvWenkWorkerThread::UpdateBlobPageCount(const TnvBlob &Blob,
                                                              int32_t PageCount) {
    try {
        const std::string sql = "UPDATE " + TableSql(FOwner.BlobTableName) +
                                " SET PAGECOUNT = :PAGECOUNT WHERE ID = :ID";
        RunTransaction(*FOwner.FPool, [&](BorrowedConnection &c) {
            c->execute(sql, {{"PAGECOUNT", PageCount}, {"ID", Blob.BlobRefId}});
        });
    } catch (const std::exception &e) {
        // The blob stays page-less and is found again by a later search.
        FOwner.AddLog(nvLog_Warning, u"page count of blob " + AnsiToString(Blob.BlobRefId) +
                                         u" not stored (" + ErrorText(e) + u")");
    }
}

} // namespace nv
