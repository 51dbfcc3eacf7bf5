// The work-queue list of the hub: built from the queue nodes of the configuration tree,
// swapped in whole, and the look-ups of a queue by name, id or SAP logical system.
#include "hub/nvWenkManager.h"

#include "foundation/nvCase.h"
#include "hub/nvWenkManager_internal.h"
#include "imaging/nvGraphics.h"
#include "system/nvPathCheck.h"

#include <unordered_map>

namespace nv {

using namespace hub_detail;

namespace {

// Has no trailing slash. A parent's key is appended directly, so it has to bring its own leading
// slash.
constexpr char16_t kQueuesRoot[] = u"/norvik/Software/norvik wenk daemon/Queues";

// Typed reads of a property list (names compared upper-cased); conversions that fail give
// the default.
Variant queue_prop(const TProperties &Props, const String &Name, const Variant &Default) {
    return TnvConfigManager::GetPropertyValueByName(Name, Default, Props, TProperties());
}

String queue_text(const TProperties &Props, const String &Name) {
    return TnvTypes::VarToStrExt(queue_prop(Props, Name, Variant(String())));
}

// An empty or null value gives the default, and so does one whose conversion throws. A mistyped
// flag therefore does not abort the build of the whole list.
bool queue_bool(const TProperties &Props, const String &Name, bool Default) {
    const Variant v = queue_prop(Props, Name, Variant(Default));
    try {
        return v.IsEmpty() || v.IsNull() ? Default : v.AsBoolean();
    } catch (const std::exception &) {
        return Default;
    }
}

int32_t queue_int(const TProperties &Props, const String &Name, int32_t Default) {
    const Variant v = queue_prop(Props, Name, Variant(Default));
    try {
        return v.IsEmpty() || v.IsNull() ? Default : v.AsInteger();
    } catch (const std::exception &) {
        return Default;
    }
}

String tree_text(TnvConfigManager &Cfg, const String &Node, const String &Name) {
    return TnvTypes::VarToStrExt(Cfg.GetConfigValue(Node, Name, Variant(String()), false));
}

String wide_trim(const String &s) {
    return Trim(s);
}

} // namespace

// Builds a complete new list without touching the current one. An exception thrown here leaves the
// list in use unchanged, since the swap happens only after a successful return.
TnvWenkWorkQueueSnapshot TnvWenkManager::BuildWorkQueueList() {
    TnvConfigManager cfg(false, String(), u"nv_configuration");
    cfg.RaiseExceptions = true;
    cfg.CacheEnabled = true;
    // A message alone does not stop the build; it is fatal only when there is no connection
    // either.
    if (!cfg.Message.empty() && !cfg.IsConnected())
        throw Exception(cfg.Message.Get());
    TConfigNodes nodes;
    if (!cfg.GetRecursiveChildNodes(kQueuesRoot, nodes, true, true, false))
        throw Exception(cfg.Message.Get());
    // One entry per node, created up front so that index i fits both lists. Nodes left early by a
    // continue stay in the list with whatever was set so far, which lets look-ups tell an inactive
    // queue from an unknown one.
    auto list = std::make_shared<TnvWenkWorkQueues>(nodes.size());
    for (size_t i = 0; i < nodes.size(); ++i) {
        TnvWenkWorkQueue &q = (*list)[i];
        TProperties own;
        if (!cfg.GetNodeProperties(nodes[i].Key, own, true, false, false, String(), AnsiString(),
                                   false, true, false))
            continue;
        q.Id = TIdType(StringToAnsi(queue_text(own, u"Id")));
        q.Name = TnvConfigManager::Convert2VisKey(nodes[i].RelKey);
        q.TopName = nodes[i].Name;
        q.Active = queue_bool(own, u"Active", false);
        // The prefix has 11 characters; position 12 skips one separator and the next two
        // characters are the language. "DisplayName_DE" gives "DE", while plain "DisplayName"
        // gives an empty language.
        for (const TProperty &p : own)
            if (p.Name.rfind(u"DisplayName", 0) == 0)
                q.DisplayName.push_back({p.Name.size() > 12 ? p.Name.substr(12, 2) : String(),
                                         TnvTypes::VarToStrExt(p.Value)});
        // Id and names are set before this exit because inactive queues also take part in look-ups
        // and in the duplicate check at the end.
        if (!q.Active)
            continue;
        // Ids become folder names of the queue's blobs.
        if (!IsSafePathPart(AnsiToString(q.Id.Str()))) {
            // An unusable id costs only this queue; the build goes on. A duplicate id, in
            // contrast, cancels the whole update.
            q.Active = false;
            AddLog(nvLog_Warning, u"work queue " + q.Name + u" disabled - invalid queue id");
            continue;
        }
        const String parent = wide_trim(queue_text(own, u"Parent"));
        TProperties inheritedProps;
        if (!parent.empty())
            cfg.GetNodeProperties(kQueuesRoot + parent, inheritedProps, true, false, false,
                                  String(), AnsiString(), false, true, false);
        // With a parent, values read through inh come from the parent's properties alone. If one
        // is missing there, the default applies and not the queue's own value: own Priority 5 and
        // a parent without Priority give 0.
        const TProperties &inh = parent.empty() ? own : inheritedProps;
        if (parent.empty()) {
            q.Description = queue_text(own, u"Description");
        } else {
            // The parent's description comes first, then a blank line, then the queue's own text.
            // A blank parent description adds no separator.
            String d = wide_trim(queue_text(inh, u"Description"));
            if (!d.empty())
                d += u"\r\n\r\n";
            q.Description = d + queue_text(own, u"Description");
        }
        // Missing text is replaced by EXPORT before the conversion, and text that cannot be
        // converted also ends as nvQT_Export.
        q.Task =
            StrToQueueTask(queue_text(inh, u"QueueTask").empty() ? String(u"EXPORT")
                                                                 : queue_text(inh, u"QueueTask"),
                           nvQT_Export);
        q.Priority = queue_int(inh, u"Priority", 0);
        q.ExportService = queue_text(inh, u"ExportService");
        q.ExportScheme = queue_text(inh, u"ExportScheme");
        q.ExportDestination = queue_text(inh, u"ExportDestination");
        q.ExportSubject = queue_text(inh, u"ExportSubject");
        q.ConversionScheme = queue_text(inh, u"ConversionScheme");
        q.PreScriptScheme = queue_text(inh, u"PreScriptScheme");
        q.PostScriptScheme = queue_text(inh, u"PostScriptScheme");
        q.Project = queue_text(inh, u"Project");
        q.DestinationQueue = queue_text(inh, u"DestinationQueue");
        q.DestinationUser = queue_text(inh, u"DestinationUser");
        q.CheckAppAccess = queue_bool(inh, u"CheckApplicationAccess", true);
        q.SingleInstance = queue_bool(inh, u"SingleInstance", true);
        q.SingleDocValidation = queue_bool(inh, u"SingleDocValidation", false);
        q.StackProcessing = queue_bool(inh, u"StackProcessing", false);
        // Hot folder, color and SAP settings are read from the queue's own node even when it has a
        // parent. The training settings further down use inh again.
        q.HotFolderPath = queue_text(own, u"HotFolderPath");
        q.Color = TnvGraphics::TColorToHex(queue_int(own, u"BgColorBegin", 0xFFFFFF));
        q.SAP.Active = queue_bool(own, u"SAPOLEApplication", false);
        // Stored upper-cased because GetSAPWorkQueueListId upper-cases its arguments and then
        // compares exactly. The same holds for LogicalSysName.
        q.SAP.UserName = UpperCaseW(queue_text(own, u"SAPUser"));
        q.SAP.System = queue_text(own, u"SAPSystem");
        q.SAP.ExportService = queue_text(own, u"SAPExportservice");
        q.SAP.PDFConversion = queue_bool(own, u"SAPPDFConversion", false);
        q.Training.Available = queue_bool(inh, u"TrainingAvailable", false);
        q.Training.PluvexProject =
            TnvConfigManager::Convert2VisKey(queue_text(inh, u"TrainingPluvexProject"));
        q.Training.Internal = queue_bool(inh, u"TrainingInternal", true);
        q.SAP.LogicalSysName = UpperCaseW(tree_text(
            cfg, u"/norvik/Software/Basics/SAP/Systems" + q.SAP.System, u"LogicalSystemName"));
        // Only training data follows. Each exit from here on leaves the queue itself active; a
        // faulty setup switches off Training.Available and nothing else.
        if (!q.Training.Available)
            continue;
        if (q.Training.PluvexProject.empty()) {
            AddLog(nvLog_Warning, u"training for application " + q.Name +
                                      u" disabled - no pluvex project assigned");
            q.Training.Available = false;
            continue;
        }
        const String project =
            u"/norvik/Software/norvik Pluvex/Projects" + q.Training.PluvexProject;
        const String projectId = wide_trim(tree_text(cfg, project, u"Id"));
        q.Training.PluvexProjectId = TIdType(StringToAnsi(projectId));
        // Only the length is checked, after trimming, so surrounding blanks do not matter but an
        // id of 31 characters is refused. PluvexProjectId is already set at this point and keeps
        // its value even when training is switched off.
        if (projectId.size() != 32) {
            AddLog(nvLog_Warning, u"training for application " + q.Name +
                                      u" disabled - invalid pluvex project id found");
            q.Training.Available = false;
            continue;
        }
        // Internal training uses none of the external fields below, so they are not read for it.
        if (q.Training.Internal)
            continue;
        q.Training.Processor = tree_text(cfg, project, u"ExternalProcessor");
        q.Training.ExtProjectId = tree_text(cfg, project, u"ExternalProjectId");
        q.Training.ExtFMScheme = TnvConfigManager::Convert2VisKey(
            tree_text(cfg, project, u"ExternalFieldMappingScheme"));
        const String scheme = u"/norvik/Schemes/Mappings" + q.Training.ExtFMScheme;
        // The name is tested for emptiness first, because with an empty name the path would be the
        // Mappings node itself. Without a scheme training stays available, just with no mappings.
        if (q.Training.ExtFMScheme.empty() || !cfg.NodeExists(scheme, false))
            continue;
        TConfigNodes mappings;
        if (cfg.GetChildNodes(scheme, mappings, false))
            for (const TConfigNode &m : mappings)
                q.Training.Mappings.push_back(
                    {tree_text(cfg, m.Key, u"Source"), tree_text(cfg, m.Key, u"Target")});
    }
    // Every id of an active queue must be unique among all nodes, inactive ones included.
    std::unordered_map<std::string, int> uses;
    for (const TnvWenkWorkQueue &q : *list)
        ++uses[q.Id.Str()];
    // Needs a second pass, since the counts are complete only after the first. An active and an
    // inactive queue with the same id cancel the update; two inactive ones do not.
    for (const TnvWenkWorkQueue &q : *list)
        if (q.Active && uses[q.Id.Str()] > 1)
            throw Exception(u"critical configuration exception: duplicate work queue id " +
                            WId(q.Id) + u" found for queue " + q.Name + u" - update cancelled!");
    return list;
}

void TnvWenkManager::RefreshWorkQueueList() {
    try {
        // The slow build runs without FConfigLock, and only the swap takes it, so readers can go
        // on using the current list meanwhile. On failure that list stays, the error text goes to
        // Message and the exception travels on.
        SwapWorkQueues(BuildWorkQueueList());
    } catch (const std::exception &e) {
        Message = ErrorText(e);
        throw;
    }
}

void TnvWenkManager::SwapWorkQueues(TnvWenkWorkQueueSnapshot Queues) {
    std::lock_guard<std::mutex> lock(FConfigLock);
    FWorkQueues = std::move(Queues);
    // Counts each swap, even if the new list has the same content. RefreshAfterMiss relies on this
    // to see whether a list has come in since a search.
    ++FWorkQueuesGeneration;
}

// Only the pointer is copied under the lock; the list is then read without it. A list must
// therefore not be changed once it is swapped in. Holders of an older snapshot keep that list
// alive.
TnvWenkWorkQueueSnapshot TnvWenkManager::WorkQueues() const {
    std::lock_guard<std::mutex> lock(FConfigLock);
    return FWorkQueues;
}

// True means a newer list is in place and the search is worth repeating. SeenGeneration must be
// the generation of the list that was searched. The caller must not hold FConfigLock, which is
// taken here and is not recursive.
bool TnvWenkManager::RefreshAfterMiss(uint64_t SeenGeneration) {
    std::unique_lock<std::mutex> lock(FConfigLock);
    if (FWorkQueuesGeneration != SeenGeneration)
        return true; // a newer list came in since the search: search that one
    if (FRefreshing) {
        // A refresh is running: its result serves this miss too.
        FRefreshDone.wait(lock, [this] { return !FRefreshing; });
        // If the refresh waited for has failed, the generation is unchanged. The waiter then gets
        // false and does not start another refresh of its own.
        return FWorkQueuesGeneration != SeenGeneration;
    }
    FRefreshing = true;
    // The refresh locks the same mutex in SwapWorkQueues, so keeping it here would deadlock.
    // FRefreshing keeps other callers from starting a second refresh in the meantime.
    lock.unlock();
    try {
        RefreshWorkQueueList();
    } catch (...) {
        // Whatever failed, the waiters are woken; the failure itself goes on to the caller.
        lock.lock();
        FRefreshing = false;
        FRefreshDone.notify_all();
        throw;
    }
    lock.lock();
    FRefreshing = false;
    FRefreshDone.notify_all();
    return true;
}

namespace {

// Removes the five characters of the prefix and keeps what follows, slash included:
// "/WENK/Invoices" becomes "/Invoices".
String without_wenk_prefix(const String &QueueName) {
    return QueueName.rfind(u"/WENK", 0) == 0 ? QueueName.substr(5) : QueueName;
}

// Index of the first entry named or identified by Name; Inactive tells a match that is not
// active.
int32_t find_queue(const TnvWenkWorkQueues &Queues, const String &Name, bool &Inactive) {
    const AnsiString id = StringToAnsi(Name);
    for (size_t i = 0; i < Queues.size(); ++i)
        if (Queues[i].Name == Name || Queues[i].Id.Str() == id) {
            // The search ends at the first match even if it is inactive, so an inactive entry
            // hides a later active one with the same name or id.
            Inactive = !Queues[i].Active;
            return Inactive ? -1 : static_cast<int32_t>(i);
        }
    Inactive = false;
    return -1;
}

} // namespace

// Searches at most twice, with a refresh in between, so a newly configured queue is found without
// a restart. Snapshot receives the list that was searched last, and the index is valid only for
// that list. A failed refresh started by this call comes out as an exception.
int32_t TnvWenkManager::GetWorkQueueListId(const String &QueueName,
                                           TnvWenkWorkQueueSnapshot &Snapshot) {
    const String name = without_wenk_prefix(QueueName);
    for (int attempt = 0; attempt < 2; ++attempt) {
        uint64_t generation;
        {
            // List and generation are read under one lock. If a swap could slip in between, the
            // old list would carry the new generation and RefreshAfterMiss would not notice the
            // newer list.
            std::lock_guard<std::mutex> lock(FConfigLock);
            Snapshot = FWorkQueues;
            generation = FWorkQueuesGeneration;
        }
        bool inactive = false;
        const int32_t i = find_queue(*Snapshot, name, inactive);
        // An inactive match is a final answer and does not trigger a refresh.
        if (i >= 0 || inactive || attempt == 1)
            return i;
        if (!RefreshAfterMiss(generation))
            return -1;
    }
    return -1;
}

// The snapshot is dropped on return. To read the entry behind the number, use the overload that
// hands the snapshot out.
int32_t TnvWenkManager::GetWorkQueueListId(const String &QueueName) {
    TnvWenkWorkQueueSnapshot snapshot;
    return GetWorkQueueListId(QueueName, snapshot);
}

// Searches just the given list and does not refresh; unknown and inactive queues both give -1.
int32_t TnvWenkManager::GetWorkQueueListId(const String &QueueName,
                                           const TnvWenkWorkQueues &WorkQueues) {
    bool inactive = false;
    return find_queue(WorkQueues, without_wenk_prefix(QueueName), inactive);
}

TIdType TnvWenkManager::GetWorkQueueId(const String &QueueName) {
    TnvWenkWorkQueueSnapshot snapshot;
    const int32_t i = GetWorkQueueListId(QueueName, snapshot);
    return i < 0 ? TIdType() : (*snapshot)[static_cast<size_t>(i)].Id;
}

// The first pass takes a queue of the system with SingleInstance off, whatever its user. Only if
// there is none does the second pass look for the user's own queue. If queue 0 is single-instance
// for user A and queue 1 is not, even A gets 1. A miss does not refresh the list.
int32_t TnvWenkManager::GetSAPWorkQueueListId(const String &User, const String &LogicalSystem,
                                              TnvWenkWorkQueueSnapshot &Snapshot) {
    Snapshot = WorkQueues();
    const TnvWenkWorkQueues &list = *Snapshot;
    const String user = UpperCaseW(User), system = UpperCaseW(LogicalSystem);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].SAP.Active && list[i].SAP.LogicalSysName == system && !list[i].SingleInstance)
            return static_cast<int32_t>(i);
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i].SAP.Active && list[i].SAP.UserName == user &&
            list[i].SAP.LogicalSysName == system)
            return list[i].Active ? static_cast<int32_t>(i) : -1;
    return -1;
}

int32_t TnvWenkManager::GetSAPWorkQueueListId(const String &User, const String &LogicalSystem) {
    TnvWenkWorkQueueSnapshot snapshot;
    return GetSAPWorkQueueListId(User, LogicalSystem, snapshot);
}

// Not found gives a default TIdType and no exception, as in GetWorkQueueId.
TIdType TnvWenkManager::GetSAPWorkQueueId(const String &User, const String &LogicalSystem) {
    TnvWenkWorkQueueSnapshot snapshot;
    const int32_t i = GetSAPWorkQueueListId(User, LogicalSystem, snapshot);
    return i < 0 ? TIdType() : (*snapshot)[static_cast<size_t>(i)].Id;
}

} // namespace nv
