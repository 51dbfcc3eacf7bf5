// TnvStrings: fragments, stop words and Snowball stemming (libstemmer); TnvStopwordCache.
#include "foundation/nvStrings_stem.h"

#include "foundation/nvStrings.h"
#include "foundation/nvStrings_internal.h"

#include "platform/nvSharedLibrary.h"

#include <libstemmer.h>

#include <filesystem>
#include <map>

namespace nv {

using namespace strings_detail;

namespace {

// The stemmer library, opened the first time a word is stemmed.
#define NV_STEMMER_ENTRIES(X)                                                                      \
    X(sb_stemmer_new)                                                                              \
    X(sb_stemmer_delete)                                                                           \
    X(sb_stemmer_stem)                                                                             \
    X(sb_stemmer_length)
NV_SHARED_LIBRARY_TABLE(Stemmer, NV_STEMMER_ENTRIES, NV_STEMMER_SONAME, false, "stemming");

// code is compared with a lower-cased id and must be lower-case itself. stopList is null in the
// cache table, so only rows of kFileLanguages may be used to build a file name. The codes differ
// too: Spanish and Swedish are "sp" and "sw" for files, "es" and "sv" for the cache.
struct Language {
    const char16_t *code;
    const char *algorithm;
    const char16_t *stopList;
};

// Codes of the operations reading stop-list files.
const Language kFileLanguages[] = {
    {u"en", "english", u"stopList_en.txt"},   {u"fr", "french", u"stopList_fr.txt"},
    {u"sp", "spanish", u"stopList_sp.txt"},   {u"it", "italian", u"stopList_it.txt"},
    {u"hu", "hungarian", u"stopList_hu.txt"}, {u"da", "danish", u"stopList_da.txt"},
    {u"fi", "finnish", u"stopList_fi.txt"},   {u"no", "norwegian", u"stopList_no.txt"},
    {u"po", "porter", u"stopList_po.txt"},    {u"pt", "portuguese", u"stopList_pt.txt"},
    {u"ro", "romanian", u"stopList_ro.txt"},  {u"ru", "russian", u"stopList_ru.txt"},
    {u"sw", "swedish", u"stopList_sw.txt"},   {u"de", "german", u"stopList_de.txt"},
};
// Codes of the operation reading the stop-word cache.
const Language kCacheLanguages[] = {
    {u"en", "english", nullptr},    {u"fr", "french", nullptr},    {u"es", "spanish", nullptr},
    {u"it", "italian", nullptr},    {u"hu", "hungarian", nullptr}, {u"da", "danish", nullptr},
    {u"fi", "finnish", nullptr},    {u"no", "norwegian", nullptr}, {u"po", "porter", nullptr},
    {u"pt", "portuguese", nullptr}, {u"ro", "romanian", nullptr},  {u"ru", "russian", nullptr},
    {u"sv", "swedish", nullptr},    {u"de", "german", nullptr},
};

// Case and surrounding blanks of the id do not matter: " DE " finds "de". Callers take null as an
// unknown language and leave the words unstemmed.
template <size_t N> const Language *findLanguage(const Language (&table)[N], const String &id) {
    const String c = LowerCaseW(trim(id));
    for (const Language &l : table)
        if (c == l.code)
            return &l;
    return nullptr;
}

// The fragment splitter's ignore lists as comma text: only the apostrophe (and the digits)
// survive as items, since blanks and control characters separate items.
const String kPlainIgnore = u"\r,\n,', ";
const String kNumericIgnore = u"\r,1,2,3,4,5,6,7,8,9,0,\n,', ";

// One stemmer per algorithm and thread (a stemmer object is not thread-safe).
class Stemmers {
public:
    ~Stemmers() {
        for (auto &[name, s] : map_)
            if (s)
                NV_ENTRY(Stemmer, sb_stemmer_delete)(s);
    }
    sb_stemmer *get(const char *algorithm) {
        auto it = map_.find(algorithm);
        if (it != map_.end())
            return it->second;
        // Without the library no word is stemmed (the library names the cause on stderr).
        sb_stemmer *s = Stemmer::Library().load()
                            ? NV_ENTRY(Stemmer, sb_stemmer_new)(algorithm, "UTF_8")
                            : nullptr;
        // A failed creation is stored as null too, so an unknown algorithm or a missing library is
        // not tried again for this name on this thread.
        map_.emplace(algorithm, s);
        return s;
    }

private:
    std::map<std::string, sb_stemmer *> map_;
};

// Each thread gets its own map on its first call. The pointer is valid until that thread ends and
// must not be handed to another one.
sb_stemmer *stemmerFor(const char *algorithm) {
    thread_local Stemmers stemmers;
    return stemmers.get(algorithm);
}

} // namespace

// Passes the word on without lower-casing it. The Snowball algorithms expect lower-case letters,
// so the caller has to see to that, as StemStringW does through GetEachFragment.
String SnowballStem(const char *algorithm, const String &word) {
    sb_stemmer *s = stemmerFor(algorithm);
    if (!s)
        return word;
    const std::string w = StringToUtf8(word);
    // r points into a buffer owned by the stemmer that its next call overwrites, so the text is
    // copied out at once. The length from sb_stemmer_length likewise belongs to the latest call.
    const sb_symbol *r = NV_ENTRY(Stemmer, sb_stemmer_stem)(
        s, reinterpret_cast<const sb_symbol *>(w.data()), static_cast<int>(w.size()));
    if (!r)
        return word;
    return Utf8ToString(
        std::string_view(reinterpret_cast<const char *>(r),
                         static_cast<size_t>(NV_ENTRY(Stemmer, sb_stemmer_length)(s))));
}

namespace {

String stem(const char *algorithm, const String &word) {
    return SnowballStem(algorithm, word);
}

// The blanks around the entry restrict the match to whole words, so "the" is not cut out of
// "other". One blank is put back to keep the neighbours apart: "a the b" becomes "a b".
String removeStopWords(String c, const TStrings &list) {
    for (int i = 0; i < list.Count(); ++i)
        c = TnvStrings::ReplaceW(c, u" " + list[i] + u" ", u" ", true);
    return c;
}

std::string nativePath(String p) {
    for (char16_t &c : p)
        if (c == u'\\')
            c = u'/';
    return StringToUtf8(p);
}

// "de" and "DE" share one entry, so every access to the map has to go through this key.
String cacheKey(const String &id) {
    return UpperCaseW(id);
}

// Stems (or, without a stemmer, copies) the fragments of a flattened text into the list. A
// flattened text holds only ASCII letters, digits, "_" and blanks, so its fragments are the
// runs between blanks (digits become blanks when removeNumerical), lower-cased; this is what
// GetEachFragment gives for it, without the intermediate list.
void addStems(const Language *lang, const String &flat, bool removeNumerical, int minSize,
              TStrings &out) {
    sb_stemmer *st = lang ? stemmerFor(lang->algorithm) : nullptr;
    std::string word;
    String result;
    const size_t n = flat.size();
    auto isSep = [&](char16_t c) {
        return c <= u' ' || (removeNumerical && c >= u'0' && c <= u'9');
    };
    // The list grows once to its final size instead of in steps.
    int runs = 0;
    // A run starts at a character that is no separator and follows one or opens the text: "a bc d"
    // has 3. Words dropped later for their size are counted too, so this is an upper limit.
    for (size_t i = 0; i < n; ++i)
        runs += !isSep(flat[i]) && (i == 0 || isSep(flat[i - 1]));
    if (out.GetCapacity() < out.GetCount() + runs)
        out.SetCapacity(out.GetCount() + runs);
    for (size_t i = 0; i < n;) {
        while (i < n && isSep(flat[i]))
            ++i;
        const size_t b = i;
        while (i < n && !isSep(flat[i]))
            ++i;
        if (i == b)
            break;
        word.clear();
        bool ascii = true;
        for (size_t k = b; k < i; ++k) {
            char16_t c = flat[k];
            if (c >= u'A' && c <= u'Z')
                c = static_cast<char16_t>(c - u'A' + u'a');
            ascii = ascii && c < 0x80;
            word.push_back(static_cast<char>(c));
        }
        if (!ascii) // cannot occur in a flattened text
            continue;
        // Without a language minSize is not applied, and the word is added just lower-cased.
        if (!lang) {
            out.Add(String(word.begin(), word.end()));
            continue;
        }
        if (static_cast<long long>(word.size()) < minSize)
            continue;
        const sb_symbol *r = st ? NV_ENTRY(Stemmer, sb_stemmer_stem)(
                                      st, reinterpret_cast<const sb_symbol *>(word.data()),
                                      static_cast<int>(word.size()))
                                : nullptr;
        // The word is kept unstemmed when there is no stemmer or the stemmer reports failure.
        if (!r) {
            out.Add(String(word.begin(), word.end()));
            continue;
        }
        const int len = NV_ENTRY(Stemmer, sb_stemmer_length)(st);
        // Each byte becomes one character, which is right for ASCII stems only. The copy must be
        // made before the next stemming call, which reuses the memory behind r.
        result.assign(reinterpret_cast<const char *>(r), reinterpret_cast<const char *>(r) + len);
        out.Add(result);
    }
}

} // namespace

// ---------------------------------------------------------------- stop words and fragments

String TnvStrings::DeleteStopWords(const String &Content, const String &FilePath) {
    THashedStringList list;
    list.LoadFromFile(Utf8ToString(nativePath(FilePath)));
    return removeStopWords(Content, list);
}

// With UseCache the list text is ignored and LanguageId decides; otherwise it is the other way
// round. With IgnoreCase the whole text is lower-cased and returned that way.
String TnvStrings::DeleteStopWords(const String &Content, const String &LanguageId,
                                   const String &ListAsStringSeparatorCRLF, bool TrimBefore,
                                   bool IgnoreCase, bool UseCache) {
    String c = TrimBefore ? trim(Content) : Content;
    if (IgnoreCase)
        c = LowerCaseW(c);
    if (UseCache) {
        // A language without a cached list has no stop words.
        auto list = TnvStopwordCache::GetInstance().GetListForLanguage(LanguageId);
        return list ? removeStopWords(c, *list) : c;
    }
    TStringList list;
    list.SetTextStr(ListAsStringSeparatorCRLF);
    return removeStopWords(c, list);
}

// "it's ok" with the apostrophe ignored becomes "it s ok" and gives three fragments. They are
// appended to WordList, which is also the return value.
TStrings &TnvStrings::GetEachFragment(const String &Content, bool ToLower,
                                      const String &IgnoreLetterListCommaText, TStrings &WordList) {
    String c = Content;
    if (!IgnoreLetterListCommaText.empty()) {
        TStringList items;
        items.SetCommaText(IgnoreLetterListCommaText);
        for (int i = 0; i < items.Count(); ++i)
            if (!items[i].empty())
                c = ReplaceW(c, items[i], u" ");
    }
    if (ToLower)
        c = LowerCaseW(c);
    // Runs of blanks are reduced last, because the replaced letters leave new ones, and two blanks
    // in a row would give an empty fragment.
    SplitStringW(RemoveMoreThenOneBlanks(c), u" ", WordList);
    return WordList;
}

// ---------------------------------------------------------------- stemming

TStrings &TnvStrings::StemStringW(const String &Content, const String &PathStemLanguageFiles,
                                  const String &LanguageID, bool ToLowerCase, bool RemoveNumerical,
                                  int MinSizeWord, TStrings &StringList, bool UseStopWordList) {
    String folder = PathStemLanguageFiles;
    if (folder.empty() || (folder.back() != u'\\' && folder.back() != u'/'))
        folder += u'/';
    const Language *lang = findLanguage(kFileLanguages, LanguageID);
    String c = Content;
    if (lang && UseStopWordList) {
        const String file = folder + lang->stopList;
        std::error_code ec;
        // With the error code argument a failing file check throws nothing; without the file the
        // text is stemmed with its stop words.
        if (std::filesystem::is_regular_file(nativePath(file), ec))
            c = DeleteStopWords(c, file);
    }
    if (ToLowerCase)
        c = LowerCaseW(c);
    c = FlatStringW(c, u' ', true);
    addStems(lang, c, RemoveNumerical, MinSizeWord, StringList);
    return StringList;
}

String TnvStrings::StemStringW(const String &SingleWord, const String &LanguageID, bool ToLowerCase,
                               bool RemoveNumerical, int MinSizeWord) {
    const Language *lang = findLanguage(kFileLanguages, LanguageID);
    String c = ToLowerCase ? LowerCaseW(SingleWord) : SingleWord;
    c = FlatStringW(c, u' ', true);
    TStringList frags;
    GetEachFragment(c, true, RemoveNumerical ? kNumericIgnore : kPlainIgnore, frags);
    // A word that falls into several fragments is handled as the list's whole text, not fragment
    // by fragment.
    const String joined = trim(frags.GetTextStr());
    if (!lang)
        return joined;
    // The size is tested only for a known language and counts the unstemmed word; a shorter one
    // gives an empty result.
    if (trim(joined).empty() || static_cast<long long>(joined.size()) < MinSizeWord)
        return String();
    return trim(stem(lang->algorithm, joined));
}

TStrings &TnvStrings::StemStringUseCacheW(const String &Content, const String &LanguageID,
                                          bool ToLowerCase, bool RemoveNumerical, int MinSizeWord,
                                          TStrings &StringList, bool UseStopWordList) {
    const Language *lang = findLanguage(kCacheLanguages, LanguageID);
    String c = FlatStringW(Content, u' ', true);
    // Stop words are removed from the flattened text, whereas StemStringW removes them before
    // flattening. ToLowerCase acts only through this call.
    if (lang && UseStopWordList)
        c = DeleteStopWords(c, LanguageID, String(), true, ToLowerCase, true);
    addStems(lang, c, RemoveNumerical, MinSizeWord, StringList);
    return StringList;
}

// ---------------------------------------------------------------- TnvStopwordCache

TnvStopwordCache &TnvStopwordCache::GetInstance() {
    // A local static is initialised once even when several threads make the first call together.
    // As the object is not deleted, destructors that run at exit can still use it.
    static TnvStopwordCache *instance = new TnvStopwordCache; // lives to the end of the process
    return *instance;
}

// The caller gets shared ownership of a constant list, so it can go on reading without the lock
// and even after a removal.
std::shared_ptr<const TStringList>
TnvStopwordCache::GetListForLanguage(const String &LanguageID) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = StopWordLists.find(cacheKey(LanguageID));
    return it == StopWordLists.end() ? nullptr : it->second;
}

// GetListForLanguage takes mutex_ itself; one thread must not lock a std::mutex twice, so no lock
// is taken here.
bool TnvStopwordCache::IsInCache(const String &LanguageID) const {
    return GetListForLanguage(LanguageID) != nullptr;
}

// A list already present is not replaced: emplace then changes nothing and false is returned, so a
// new one needs RemoveListForLanguage first. A blank list is refused as well.
bool TnvStopwordCache::SetListForLanguage(const String &ListAsStringCRLFSeperated,
                                          const String &LanguageId) {
    if (trim(ListAsStringCRLFSeperated).empty())
        return false;
    // The list is filled before the lock is taken, which keeps other threads from waiting for the
    // parsing.
    auto list = std::make_shared<TStringList>();
    list->SetTextStr(ListAsStringCRLFSeperated);
    std::lock_guard<std::mutex> lock(mutex_);
    return StopWordLists.emplace(cacheKey(LanguageId), std::move(list)).second;
}

// True is returned even if the language had no list.
bool TnvStopwordCache::RemoveListForLanguage(const String &LanguageID) {
    std::lock_guard<std::mutex> lock(mutex_);
    StopWordLists.erase(cacheKey(LanguageID));
    return true;
}

} // namespace nv
