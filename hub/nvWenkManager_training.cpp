// Training data: corrected fields of a document stored as examples per project and key value
// (table "nv_training"), the job of an external training processor (a multi-page TIFF of the
// tack, the training XML with mapped field names and the processor's switches), and where the
// Pluvex result XML of a document lies in the OCR cache.
//
// The processor gets its switches as an argument vector, never through a shell; the ".cmd"
// file that stands in for an instant start quotes every argument for /bin/sh, so no value of
// a key, an id or a path is ever run as shell text.
#include "hub/nvWenkManager.h"

#include "config/nvConfigTools.h"
#include "foundation/nvStrings.h"
#include "foundation/nvSysUtils.h"
#include "hub/nvWenkManager_internal.h"
#include "imaging/nvImaging.h"
#include "platform/nvProcess.h"
#include "system/nvFiles.h"
#include "system/nvPathCheck.h"
#include "system/nvToolsEvo2.h"

#include <cstring>
#include <fcntl.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace nv {

using namespace hub_detail;

namespace {

// One example of a training XML, as it is stored.
struct TrainingExample {
    String Field;
    String Example;
    String DataType;
    int32_t Page = 0;
    TRect Zone;
};

// Key values are stored without leading zeros and trimmed.
String training_key(const String &KeyValue) {
    return Trim(TnvStrings::ClearLeadingZerosW(KeyValue));
}

String training_attr(const TnvConfigTools &Cfg, int32_t Slot, const char16_t *Name,
                     const String &Default) {
    return TnvTypes::VarToStrExt(Cfg.GetAttribute(Slot, Name, Variant(Default), true));
}

// Reads the examples of a training XML; raises "invalid training xml (...)!" when it does not
// parse, and for a page that is no number.
std::vector<TrainingExample> training_examples(const AnsiString &TrainingXML) {
    TnvConfigTools cfg;
    if (!cfg.ParseConfigString(TrainingXML))
        throw Exception(u"invalid training xml (" + cfg.Message + u")!");
    const TnvConfigTools &c = cfg;
    std::vector<TrainingExample> examples;
    for (size_t i = 0; i < c.ConfigList.size(); ++i) {
        const TnvConfigPart &p = c.ConfigList[i];
        if (!p.Active)
            continue;
        const int32_t slot = static_cast<int32_t>(i);
        TrainingExample e;
        e.Field = p.Param;
        e.Example = TnvTypes::VarToStrExt(p.Value);
        e.Zone = TnvTypes::StrToRect(training_attr(c, slot, u"TwipsZone", u"0,0,0,0"));
        e.DataType = training_attr(c, slot, u"DataType", u"STRING");
        const String page = Trim(training_attr(c, slot, u"Page", u"0"));
        if (!page.empty() && !TryStrToInt(page, e.Page))
            throw Exception(u"invalid training xml (page \"" + page + u"\" of field " + e.Field +
                            u" is no number)!");
        examples.push_back(std::move(e));
    }
    return examples;
}

// A CREATIONDATE as the date-time Variant it is stored as (text the database could not read
// as a date stays text).
Variant training_date(const db::Value &v) {
    if (v.is_null())
        return Variant();
    try {
        return Variant::FromDateTime(v.as_date().value);
    } catch (const db::DbError &) {
        return Variant(W(v.as_text()));
    }
}

// One argument for a /bin/sh command line: in single quotes, each single quote of it closed,
// escaped and reopened, so the shell takes every character literally.
std::string training_sh_quote(const std::string &Arg) {
    std::string q = "'";
    for (const char c : Arg) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

} // namespace

bool TnvWenkManager::SaveTraining(const String &QueueName, const String &UserName,
                                  const TIdType &DocId, const String &KeyValue,
                                  const AnsiString &TrainingXML,
                                  const AnsiString &PluvexProjectId) {
    TnvWenkWorkQueueSnapshot queues;
    const int32_t qi = GetWorkQueueListId(QueueName, queues);
    const String key = training_key(KeyValue);
    if ((qi < 0 && PluvexProjectId.empty()) || key.empty())
        throw Exception(u"queue " + QueueName + u" not found");
    const TnvWenkWorkQueue *queue = qi >= 0 ? &(*queues)[static_cast<size_t>(qi)] : nullptr;
    if (PluvexProjectId.empty() && !queue->Training.Available)
        throw Exception(u"training is not available for queue " + QueueName);
    // The document id names the files of the job.
    CheckPathPart(WId(DocId), u"document id");
    const std::string project = U8(AnsiToString(
        PluvexProjectId.empty() ? queue->Training.PluvexProjectId.Str() : PluvexProjectId));
    AddLog(nvLog_Process, u"saving training data for key " + key);
    const std::vector<TrainingExample> examples = training_examples(TrainingXML);

    // The examples of the key are replaced as one: a failure leaves the earlier ones.
    const std::string user = U8(UserName), keyValue = U8(key);
    const db::Date created{Now()};
    RunTransaction(*FPool, [&](BorrowedConnection &c) {
        db::Query &del = c.Prepared(
            "DELETE FROM nv_training WHERE PROJECTID = :PROJECTID AND KEYVALUE = :KEYVALUE");
        del.bind("PROJECTID", project).bind("KEYVALUE", keyValue);
        del.execute();
        db::Query &ins = c.Prepared(
            "INSERT INTO nv_training (ID,CREATIONDATE,USERNAME,PROJECTID,KEYNAME,KEYVALUE,"
            "TEMPLATEID,TRAININGFIELD,TRAININGEXAMPLE,DATATYPE,EXPRESSION,ZONEPAGE,ZONELEFT,"
            "ZONETOP,ZONERIGHT,ZONEBOTTOM) VALUES (:ID,:CREATIONDATE,:USERNAME,:PROJECTID,"
            ":KEYNAME,:KEYVALUE,:TEMPLATEID,:TRAININGFIELD,:TRAININGEXAMPLE,:DATATYPE,"
            ":EXPRESSION,:ZONEPAGE,:ZONELEFT,:ZONETOP,:ZONERIGHT,:ZONEBOTTOM)");
        for (const TrainingExample &e : examples) {
            ins.bind("ID", TnvTools::CreateId().Str())
                .bind("CREATIONDATE", created)
                .bind("USERNAME", user)
                .bind("PROJECTID", project)
                .bind("KEYNAME", "")
                .bind("KEYVALUE", keyValue)
                .bind("TEMPLATEID", "")
                .bind("TRAININGFIELD", U8(e.Field))
                .bind("TRAININGEXAMPLE", U8(e.Example))
                .bind("DATATYPE", U8(e.DataType))
                .bind("EXPRESSION", "")
                .bind("ZONEPAGE", e.Page)
                .bind("ZONELEFT", e.Zone.Left)
                .bind("ZONETOP", e.Zone.Top)
                .bind("ZONERIGHT", e.Zone.Right)
                .bind("ZONEBOTTOM", e.Zone.Bottom);
            ins.execute();
        }
    });
    AddLog(nvLog_Success, u"training data saved");

    if (queue && !queue->Training.Internal)
        RunExternalTraining(*queue, QueueName, DocId, key, TrainingXML);
    return true;
}

void TnvWenkManager::RunExternalTraining(const TnvWenkWorkQueue &Queue, const String &QueueName,
                                         const TIdType &DocId, const String &KeyValue,
                                         const AnsiString &TrainingXML) {
    const String processor = Queue.Training.Processor;
    if (!TnvFiles::FileExists(processor)) {
        AddLog(nvLog_Warning, u"external processor (" + processor + u") not found for queue " +
                                  QueueName + u" - set instant training offline");
        FInstantTraining = false;
    }
    const String docId = WId(DocId);
    const String base = FTrainingPath + u"nvPluvexTraining-" + docId;
    const String tif = base + u"~~~.tif", xml = base + u"~~~.xml", cmd = base + u"~~~.cmd";

    TDocumentQueueRecord rec;
    GetQueueRecord(rec, DocId, true, false, false);
    TStringList pages;
    for (const TnvBlob &b : rec.Blobs)
        pages.Add(b.BlobLink);
    bool made = false;
    try {
        made = TnvImaging::CreateTIFF(pages, tif);
    } catch (const std::exception &e) {
        AddLog(nvLog_Error, u"training tiff of tack " + docId + u" (" + ErrorText(e) + u")");
    }
    if (!made)
        throw Exception(u"creating multipage tiff exception");
    if (!TnvFiles::SaveStringToFile(xml, MapTrainingXML(Queue.Training.Mappings, TrainingXML),
                                    false, false))
        throw Exception(u"error writing training xml " + xml);

    TnvConsoleTools *tools = ConsoleTools.load();
    const std::pair<const char16_t *, String> switches[] = {
        {u"--task=TRAINING", String()},
        {u"--projectid=", Queue.Training.ExtProjectId},
        {u"--jobid=", docId},
        {u"--instanceid=", IntToStr(tools ? tools->InstanceId.load() : 0)},
        {u"--keyvalue=", KeyValue},
        {u"--trainingxml=", xml},
        {u"--sourcefile=", tif}};
    String line; // the switch line of the log
    std::vector<std::string> args;
    for (const auto &[name, value] : switches) {
        line += u"\"" + String(name) + value + u"\" ";
        args.push_back(U8(String(name) + value));
    }

    if (FInstantTraining.load()) {
        AddLog(nvLog_Process, u"executing training with cmd " + processor + u" " + line);
        platform::SpawnRequest req;
        req.program = U8(processor);
        req.args = std::move(args);
        // No window, no console: the processor's output goes nowhere.
        const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        int err = 0;
        const pid_t pid = platform::spawn_process(req, err, devnull, true);
        if (devnull >= 0)
            ::close(devnull);
        if (pid < 0)
            throw Exception(u"error starting training processor " + processor + u" (" +
                            Utf8ToString(std::strerror(err)) + u")");
        // Nobody waits for the job: its end is collected so it leaves no zombie.
        std::thread([pid] { platform::wait_process(pid); }).detach();
        return;
    }
    AddLog(nvLog_Process, u"saving training cmd file " + cmd);
    std::string sh = training_sh_quote(U8(processor));
    for (const std::string &a : args)
        sh += " " + training_sh_quote(a);
    sh += "\n";
    if (!TnvFiles::SaveStringToFile(cmd, sh, false, false))
        throw Exception(u"error writing training cmd file " + cmd);
}

String TnvWenkManager::MapTrainingFieldName(const TnvSimpleMappings &Mappings, const String &Name) {
    for (const TnvSimpleMapping &m : Mappings) {
        if (m.Source == Name)
            return m.Target;
        if (m.Target == Name)
            return m.Source;
    }
    return Name;
}

AnsiString TnvWenkManager::MapTrainingXML(const TnvSimpleMappings &Mappings,
                                          const AnsiString &TrainingXML) {
    TnvConfigTools cfg;
    if (!cfg.ParseConfigString(TrainingXML))
        throw Exception(u"invalid training xml (" + cfg.Message + u")!");
    for (size_t i = 0; i < cfg.ConfigList.size(); ++i) {
        TnvConfigPart &p = cfg.ConfigList[i];
        if (p.Active)
            p.Param = MapTrainingFieldName(Mappings, p.Param);
    }
    // An empty training XML has no root of its own.
    const String root = cfg.RootNodeName.empty() ? String(u"nvTrainingData") : cfg.RootNodeName;
    return cfg.BuiltConfigString(root, false, false, true);
}

AnsiString TnvWenkManager::GetTrainingXML(const String &QueueName, const String &KeyValue) {
    const String key = training_key(KeyValue);
    TnvWenkWorkQueueSnapshot queues;
    const int32_t qi = GetWorkQueueListId(QueueName, queues);
    if (qi < 0 || key.empty())
        return AnsiString();
    const std::string project =
        U8(WId((*queues)[static_cast<size_t>(qi)].Training.PluvexProjectId));
    TnvConfigTools xml;
    xml.AllowMultiParams = true;
    RunStatements(*FPool, [&](BorrowedConnection &c) {
        xml.ClearConfig();
        for (db::DataSet ds = c->query(
                 "SELECT * FROM nv_training WHERE PROJECTID = :PROJECTID AND KEYVALUE = :KEYVALUE",
                 {{"PROJECTID", project}, {"KEYVALUE", U8(key)}});
             !ds.eof(); ds.next()) {
            const int32_t i = xml.AddConfigParam(
                W(ds.text("TRAININGFIELD")), Variant(W(ds.text("TRAININGEXAMPLE"))), false, false);
            if (i < 0)
                continue; // a row without a field name
            const auto attr = [&xml, i](const char16_t *Name, Variant Value) {
                String n(Name);
                xml.AddAttribute(i, n, Value);
            };
            const auto num = [&ds](const char *Column) {
                return static_cast<int32_t>(ds.value(Column).as_int64());
            };
            attr(u"Id", Variant(W(ds.text("ID"))));
            attr(u"Date", Variant(TnvTypes::VarToStrExt(training_date(ds.value("CREATIONDATE")))));
            attr(u"User", Variant(W(ds.text("USERNAME"))));
            attr(u"Expression", Variant(W(ds.text("EXPRESSION"))));
            attr(u"Page", Variant(num("ZONEPAGE")));
            const TRect zone{num("ZONELEFT"), num("ZONETOP"), num("ZONERIGHT"), num("ZONEBOTTOM")};
            attr(u"Zone", Variant(AnsiToString(TnvTypes::RectToStr(zone))));
        }
    });
    return xml.BuiltConfigString(u"nvTrainingData", false, false, false);
}

String TnvWenkManager::GetPluvexXMLCachePath(const String &DocId) {
    CheckPathPart(DocId, u"document id");
    return FOCRCachePath + DocId.substr(0, 2) + u"/" + DocId + u".xml";
}

} // namespace nv
