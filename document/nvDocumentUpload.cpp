// The document upload: blobs, then the document XML, each a PUT request.
#include "document/nvDocumentUpload.h"

#include "foundation/nvExceptions.h"
#include "foundation/nvUnicode.h"
#include "net/nvNet.h"
#include "net/nvNet_indy.h"
#include "platform/nvHeldFolder.h"
#include "system/nvFiles.h"
#include "system/nvMD5.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <istream>
#include <mutex>
#include <streambuf>
#include <thread>
#include <vector>

namespace nv {

namespace {

// A read-only file stream that hashes the bytes while the HTTP client reads them, so a blob
// file is read once. The digest is computed on a helper thread, block by block, while the
// client sends the next blocks. Seeking is allowed to the start and to the end (the client asks
// the size first); the digest holds only for one complete pass from the start.
class UploadHashingFileBuf : public std::streambuf {
public:
    explicit UploadHashingFileBuf(const String &FileName) {
        fd_ = ::open(StringToUtf8(FileName).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd_ < 0)
            throw Exception(u"blob stream exception of file " + FileName);
        struct stat st {};
        if (::fstat(fd_, &st) == 0)
            size_ = st.st_size;
        for (auto &b : blocks_)
            b.data.resize(kBlockSize);
        hasher_ = std::thread([this] { HashBlocks(); });
    }
    ~UploadHashingFileBuf() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        hasher_.join();
        if (fd_ >= 0)
            ::close(fd_);
    }
    UploadHashingFileBuf(const UploadHashingFileBuf &) = delete;
    UploadHashingFileBuf &operator=(const UploadHashingFileBuf &) = delete;

    // The upper-case hexadecimal MD5 of the bytes read; empty when they were not the whole
    // file read once from its start.
    AnsiString Digest() {
        Drain();
        if (!fromStart_ || hashed_ != size_ || failed_)
            return {};
        uint8_t d[16];
        md5_.Final(d);
        static const char hex[] = "0123456789ABCDEF";
        AnsiString out(32, '0');
        for (int i = 0; i < 16; ++i) {
            out[size_t(2 * i)] = hex[d[i] >> 4];
            out[size_t(2 * i + 1)] = hex[d[i] & 15];
        }
        return out;
    }

protected:
    int_type underflow() override {
        if (gptr() < egptr())
            return traits_type::to_int_type(*gptr());
        // The next block once the hasher is done with it (the current one is being sent).
        const size_t i = (current_ + 1) % kBlocks;
        Block &b = blocks_[i];
        {
            std::unique_lock<std::mutex> lock(mutex_);
            changed_.wait(lock, [&] { return !b.queued; });
        }
        ssize_t n;
        do
            n = ::read(fd_, b.data.data(), b.data.size());
        while (n < 0 && errno == EINTR);
        if (n < 0)
            failed_ = true;
        if (n <= 0)
            return traits_type::eof();
        {
            std::lock_guard<std::mutex> lock(mutex_);
            b.size = size_t(n);
            b.queued = true;
            order_.push_back(i);
        }
        changed_.notify_all();
        current_ = i;
        pos_ += n;
        setg(b.data.data(), b.data.data(), b.data.data() + n);
        return traits_type::to_int_type(*gptr());
    }
    pos_type seekoff(off_type off, std::ios_base::seekdir dir, std::ios_base::openmode) override {
        const off_type here = pos_ - (egptr() - gptr());
        if (dir == std::ios_base::cur && off == 0)
            return pos_type(here);
        const off_type target = dir == std::ios_base::beg   ? off
                                : dir == std::ios_base::cur ? here + off
                                                            : size_ + off;
        return seekpos(pos_type(target), std::ios_base::in);
    }
    pos_type seekpos(pos_type pos, std::ios_base::openmode) override {
        const off_type target = off_type(pos);
        Drain();
        if (target < 0 || ::lseek(fd_, target, SEEK_SET) < 0)
            return pos_type(off_type(-1));
        setg(nullptr, nullptr, nullptr);
        // Hashing starts afresh at the start of the file.
        md5_ = Md5Context();
        hashed_ = 0;
        fromStart_ = target == 0;
        pos_ = target;
        return pos;
    }

private:
    static constexpr size_t kBlocks = 4;
    static constexpr size_t kBlockSize = size_t(1) << 20;
    struct Block {
        std::vector<char> data;
        size_t size = 0;
        bool queued = false; // handed to the hasher and not hashed yet
    };

    // The hasher thread: the queued blocks in their order.
    void HashBlocks() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            changed_.wait(lock, [&] { return stop_ || !order_.empty(); });
            if (order_.empty())
                return;
            Block &b = blocks_[order_.front()];
            lock.unlock();
            md5_.Update(b.data.data(), b.size);
            hashed_ += int64_t(b.size);
            lock.lock();
            order_.pop_front();
            b.queued = false;
            changed_.notify_all();
        }
    }
    // Waits until every queued block is hashed.
    void Drain() {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return order_.empty(); });
    }

    int fd_ = -1;
    int64_t size_ = 0;
    std::array<Block, kBlocks> blocks_;
    size_t current_ = kBlocks - 1;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<size_t> order_;
    bool stop_ = false;
    std::thread hasher_;
    Md5Context md5_;     // used by the hasher while blocks are queued
    int64_t hashed_ = 0; // likewise
    off_type pos_ = 0;   // file position of the end of the get area
    bool fromStart_ = true;
    bool failed_ = false;
};

// "blob upload exception - server returned an error (" + the server's text + ")".
Exception upload_server_error(const AnsiString &Header) {
    return Exception(u"blob upload exception - server returned an error (" +
                     Utf8ToString(TnvNet::GetHttpRawHeaderValue("Error-Message", Header)) + u")");
}

} // namespace

bool UploadDocumentXML(TnvQueueTools &Tools, TDocumentQueueRecord &QueueItem,
                       const String &ServerUrl, bool DeleteSourceBlobs, AnsiString &DocId,
                       const AnsiString &SessionId) {
    try {
        const String root = TnvNet::CheckRootUrlSuffix(ServerUrl);
        const String session = Utf8ToString(SessionId);
        for (TnvBlob &b : QueueItem.Blobs) {
            if (Tools.HttpProgressCallBackProc)
                Tools.HttpProgressCallBackProc(-1.0, b.BlobName);
            const String url = Utf8ToString(TnvNet::BuildUrl(
                root, u"nvblobupload", {u"extension=" + b.Extension, u"sessionid=" + session},
                nvENC_Mega));
            const AnsiString type = StringToUtf8(b.MimeType);
            int32_t code = 0;
            AnsiString header;
            AnsiString local;
            const bool fromFile = !b.BlobLink.empty() && TnvFiles::FileExists(b.BlobLink);
            if (fromFile) {
                UploadHashingFileBuf buf(b.BlobLink);
                std::istream in(&buf);
                TnvIndy::HTTPPut(url, in, type, code, header, nvHHT_Raw);
                local = buf.Digest();
                if (local.empty())
                    throw Exception(u"blob stream exception of file " + b.BlobLink);
            } else {
                if (b.BlobData.empty())
                    throw Exception(u"empty blob data");
                local = TnvMD5::GetMD5FromString(b.BlobData);
                TnvIndy::HTTPPut(url, b.BlobData, type, code, header, nvHHT_Raw);
            }
            if (code != 201)
                throw upload_server_error(header);
            const AnsiString remote = TnvNet::GetHttpRawHeaderValue("BlobHash", header);
            if (remote != local)
                throw Exception(u"blob upload exception - hash mismatch " +
                                String(fromFile ? u"[F]" : u"[M]") + u" (" + Utf8ToString(local) +
                                u" / " + Utf8ToString(remote) + u") - possible network problem");
            b.BlobRefId = TnvNet::GetHttpRawHeaderValue("BlobId", header);
            if (!fromFile)
                b.BlobData.clear();
        }

        AnsiString xml;
        if (!Tools.CreateDocumentXML(QueueItem, xml, true))
            throw Exception(Tools.Message);
        if (Tools.HttpProgressCallBackProc)
            Tools.HttpProgressCallBackProc(-1.0, u"Index data");
        const String url = Utf8ToString(
            QueueItem.Repository.empty()
                ? TnvNet::BuildUrl(root, u"nvdocupload")
                : TnvNet::BuildUrl(root, u"nvdocupload",
                                   {u"sessionid=" + session, u"repository=" + QueueItem.Repository},
                                   nvENC_Mega));
        int32_t code = 0;
        AnsiString header;
        TnvIndy::HTTPPut(url, xml, "text/xml", code, header, nvHHT_Raw);
        if (code != 201)
            throw upload_server_error(header);
        if (DeleteSourceBlobs)
            for (const TnvBlob &b : QueueItem.Blobs)
                if (!b.BlobLink.empty() && TnvFiles::FileExists(b.BlobLink))
                    (void)platform::remove_name_in_folder(StringToUtf8(b.BlobLink));
        DocId = TnvNet::GetHttpRawHeaderValue("DocumentId", header);
        Tools.Message.clear();
        return true;
    } catch (const Exception &e) {
        Tools.Message = e.Message();
        return false;
    } catch (const std::exception &e) {
        Tools.Message = Utf8ToString(e.what());
        return false;
    }
}

} // namespace nv
