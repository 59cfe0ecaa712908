/*
 * Turns the settings root into a flat run of bytes and back. The format has no field names or
 * tags, so a value is known by its position alone, and the encode and decode halves must list the
 * same fields in the same order with the same types. Decoding sends each field through one Decoder
 * whose failure flag latches, so long chains need no check between fields. Encoding sizes its
 * buffer first, then appends the records. Passwords take a side path in both directions: they are
 * opened while an account is read and protected again while it is written.
 */
#include "settings/settings_codec.h"

#include <algorithm>
#include <utility>

#include "settings/archive.h"
#include "settings/password_protection.h"

namespace tavrel {
namespace {

// Smallest encoded account: four one-byte strings, three flags and four empty lists.
constexpr std::size_t kMinAccountBytes = 4 * 1 + 3 * 4 + 4 * 2;
// Limits the memory reserved up front, not the number of accounts read: the vector still grows
// past it.
constexpr std::size_t kMaxAccountReserve = 16384;

// Reads field after field until the first one the bytes do not hold completely; after that every
// read leaves its target untouched.
class Decoder {
public:
    explicit Decoder(std::string_view bytes) : in_(bytes) {}

    bool ok() const { return ok_; }
    std::size_t remaining() const { return in_.remaining(); }

    // The field's type picks the archive read, so changing a member's type in the records changes
    // the bytes expected here and must be matched in encodeSettings.
    Decoder& operator()(Text& field) { return take(&ArchiveReader::readString, field); }
    Decoder& operator()(std::int32_t& field) { return take(&ArchiveReader::readInt32, field); }
    Decoder& operator()(TextList& field) { return take(&ArchiveReader::readStringList, field); }
    Decoder& operator()(std::vector<int>& field) { return take(&ArchiveReader::readIntList, field); }

    // The password: a protected value is opened with the user's key; one that cannot be opened is
    // kept as stored so that the next write puts it back unchanged.
    Decoder& password(CAcc& account) {
        Text stored;
        // On a failed read the account keeps both password members as they were, and the latched
        // flag makes the caller drop it.
        if (!(*this)(stored).ok()) return *this;
        // A value without the mark is taken as the password itself; the next encodeSettings writes
        // it protected.
        if (!isProtectedPassword(stored)) {
            account.password = std::move(stored);
            return *this;
        }
        // Made at the first protected password and reused for the later accounts of this decode.
        if (!protector_) protector_ = PasswordProtector::forCurrentUser(false);
        if (auto plain = protector_->open(stored))
            account.password = std::move(*plain);
        else
            account.unopenedPassword = std::move(stored);
        return *this;
    }

private:
    // Takes a pointer to the reader's method, so the overloads above share one failure rule: the
    // field is assigned after a whole value was read, otherwise ok_ turns false and stays so.
    template <typename Read, typename F>
    Decoder& take(Read read, F& field) {
        if (!ok_) return *this;
        auto value = (in_.*read)();
        if (value)
            field = std::move(*value);
        else
            ok_ = false;
        return *this;
    }

    ArchiveReader in_;
    bool ok_ = true;
    std::optional<PasswordProtector> protector_;
};

void decodeParameter(Decoder& in, CParameter& p) {
    in(p.loginPage)(p.chatRoomPage)(p.selfRescueEnabled)(p.reviveEnabled)(p.salaryEnabled)(p.afterLoginCommandEnabled)(
        p.selfRescuePage)(p.revivePage)(p.salaryPage)(p.afterLoginCommand)(p.icePage)(p.minePage)(p.woodPage)(
        p.ironPage)(p.browserPath);
}

// The order mirrors the flower-pig block in encodeSettings; swapping two neighbours of the same
// type would still decode without an error, but into the wrong members.
void decodeFlowerPig(Decoder& in, CFlowerPig& f) {
    in(f.gardenPage)(f.pigFarmPage)(f.plotCount)(f.checkInterval)(f.useCards)(f.flowerCardName)(f.flowerCardCount)(
        f.pigCardName)(f.pigCardCount)(f.exchangeGoldCard)(f.exchangeMode)(f.coinsPerGoldCard)(f.exchangePage)(
        f.buySeeds)(f.buyMode)(f.seedPrice)(f.seedCardName)(f.seedsPerCard)(f.pigletPrice)(f.pigletCardName)(
        f.pigletsPerCard)(f.cardShopPage)(f.pawnEnabled)(f.pawnPage)(f.herbFarmPage)(f.refreshSeeds)(f.refreshPiglets)(
        f.refreshHerbSeeds)(f.harvestMode)(f.exchangeTypes)(f.pawnItems);
}

void decodeAccount(Decoder& in, CAcc& a) {
    in(a.name).password(a);
    in(a.room)(a.summary)(a.customGarden)(a.customPigFarm)(a.customHerbFarm)(a.taskIds)(a.gardenLayout)(
        a.pigFarmLayout)(a.herbFarmLayout);
}

void decodeTask(Decoder& in, CTask& t) {
    // Stays 0 when the header fields cannot be read, so the loop below does not run; a negative
    // count gives no nodes either.
    std::int32_t nodeCount = 0;
    in(t.id)(t.name)(t.roundInterval)(nodeCount);
    for (std::int32_t i = 0; in.ok() && i < nodeCount; ++i) {
        CNode node;
        in(node.type)(node.content)(node.interval)(node.count)(node.target)(node.bold);
        // A node cut off halfway is not added; decodeSettings then drops the whole task, since the
        // flag is down.
        if (in.ok()) t.nodes.push_back(std::move(node));
    }
}

// An upper bound of the encoded size, so that the buffer is allocated once.
std::size_t textBytes(const Text& text) { return 10 + 2 * text.size(); }
std::size_t listBytes(const TextList& list) {
    std::size_t n = 6;
    for (const Text& t : list) n += textBytes(t);
    return n;
}
std::size_t estimatedSize(const CTavrelData& root) {
    std::size_t n = 4096 + listBytes(root.flowerPig.exchangeTypes) + listBytes(root.flowerPig.pawnItems) +
                    listBytes(root.proxySetting.proxies);
    for (const CAcc& a : root.accounts) {
        // A protected password: the mark and the base64 of nonce, tag and text, as UTF-16.
        const std::size_t password = 2 * (kProtectedPasswordMark.size() + 4 * (42 + 2 * a.password.size()) / 3 + 4);
        // One of the two password forms gets written, so the larger is counted. For a 10-character
        // password the base64 part is 4 * (42 + 20) / 3 + 4 = 86 characters, doubled together with
        // the mark for UTF-16.
        n += textBytes(a.name) + 10 + std::max(password, 2 * a.unopenedPassword.size()) + textBytes(a.room) +
             textBytes(a.summary) + 12 + 6 + 4 * a.taskIds.size() + listBytes(a.gardenLayout) +
             listBytes(a.pigFarmLayout) + listBytes(a.herbFarmLayout);
    }
    for (const CTask& t : root.tasks) {
        n += 12 + textBytes(t.name) + textBytes(t.roundInterval);
        for (const CNode& node : t.nodes)
            n +=
                8 + textBytes(node.content) + textBytes(node.interval) + textBytes(node.count) + textBytes(node.target);
    }
    return n;
}

void encodeAccount(ArchiveWriter& out, const CAcc& a, const Text& storedPassword) {
    out.writeString(a.name);
    out.writeString(storedPassword);
    out.writeString(a.room);
    out.writeString(a.summary);
    out.writeInt32(a.customGarden);
    out.writeInt32(a.customPigFarm);
    out.writeInt32(a.customHerbFarm);
    out.writeIntList(a.taskIds);
    out.writeStringList(a.gardenLayout);
    out.writeStringList(a.pigFarmLayout);
    out.writeStringList(a.herbFarmLayout);
}

}  // namespace

// The lists are emptied before the first read, so even input that fails at once leaves no old
// accounts or tasks, while the other parts keep their values from the failed field on.
DecodeEnd decodeSettings(CTavrelData& root, std::string_view bytes) {
    root.accounts.clear();
    root.tasks.clear();
    Decoder in(bytes);
    decodeParameter(in, root.parameter);
    decodeFlowerPig(in, root.flowerPig);
    in(root.proxySetting.useProxy)(root.proxySetting.accountsPerIp)(root.proxySetting.proxies);

    std::int32_t accountCount = 0;
    in(accountCount);
    // Taken right after the count, before any account is read, so that describeLoad can tell
    // damage ahead of the list from damage inside or after it.
    DecodeEnd end{.accountListReached = in.ok()};
    // Room for the accounts announced, as far as the bytes left could hold them, without letting a
    // damaged count reserve much more than a large real file needs.
    if (in.ok() && accountCount > 0)
        root.accounts.reserve(
            std::min({static_cast<std::size_t>(accountCount), in.remaining() / kMinAccountBytes, kMaxAccountReserve}));
    for (std::int32_t i = 0; in.ok() && i < accountCount; ++i) {
        // Decoded in place and removed again when incomplete, so the list's size is the number of
        // accounts read whole.
        decodeAccount(in, root.accounts.emplace_back());
        if (!in.ok()) root.accounts.pop_back();
    }

    std::int32_t taskCount = 0;
    in(taskCount);
    for (std::int32_t i = 0; in.ok() && i < taskCount; ++i) {
        decodeTask(in, root.tasks.emplace_back());
        if (!in.ok()) root.tasks.pop_back();
    }

    in(root.nextTaskId);
    // A failed read leaves the position at the value it could not read.
    end.stoppedAt = bytes.size() - in.remaining();
    // Bytes left over also make the result incomplete: with 1000 bytes and 3 unread at the end,
    // stoppedAt is 997 and complete is false.
    end.complete = in.ok() && in.remaining() == 0;
    return end;
}

// Must follow the order of the decode functions above. The text loops go over pointers because a
// braced list of Text values would copy each string.
std::optional<std::string> encodeSettings(const CTavrelData& root) {
    ArchiveWriter out;
    out.reserve(estimatedSize(root));
    const CParameter& p = root.parameter;
    for (const Text* s : {&p.loginPage, &p.chatRoomPage}) out.writeString(*s);
    for (const std::int32_t v : {p.selfRescueEnabled, p.reviveEnabled, p.salaryEnabled, p.afterLoginCommandEnabled})
        out.writeInt32(v);
    for (const Text* s : {&p.selfRescuePage, &p.revivePage, &p.salaryPage, &p.afterLoginCommand, &p.icePage,
                          &p.minePage, &p.woodPage, &p.ironPage, &p.browserPath})
        out.writeString(*s);

    const CFlowerPig& f = root.flowerPig;
    out.writeString(f.gardenPage);
    out.writeString(f.pigFarmPage);
    out.writeString(f.plotCount);
    out.writeString(f.checkInterval);
    out.writeInt32(f.useCards);
    out.writeString(f.flowerCardName);
    out.writeString(f.flowerCardCount);
    out.writeString(f.pigCardName);
    out.writeString(f.pigCardCount);
    out.writeInt32(f.exchangeGoldCard);
    out.writeInt32(f.exchangeMode);
    out.writeString(f.coinsPerGoldCard);
    out.writeString(f.exchangePage);
    out.writeInt32(f.buySeeds);
    out.writeInt32(f.buyMode);
    for (const Text* s : {&f.seedPrice, &f.seedCardName, &f.seedsPerCard, &f.pigletPrice, &f.pigletCardName,
                          &f.pigletsPerCard, &f.cardShopPage})
        out.writeString(*s);
    out.writeInt32(f.pawnEnabled);
    out.writeString(f.pawnPage);
    out.writeString(f.herbFarmPage);
    for (const std::int32_t v : {f.refreshSeeds, f.refreshPiglets, f.refreshHerbSeeds, f.harvestMode})
        out.writeInt32(v);
    out.writeStringList(f.exchangeTypes);
    out.writeStringList(f.pawnItems);

    out.writeInt32(root.proxySetting.useProxy);
    out.writeString(root.proxySetting.accountsPerIp);
    out.writeStringList(root.proxySetting.proxies);

    std::optional<PasswordProtector> protector;
    out.writeInt32(static_cast<std::int32_t>(root.accounts.size()));
    for (const CAcc& a : root.accounts) {
        // No opened password: the stored form goes back unchanged, or an empty text when the
        // account has none. Once a new password is set it wins over the unopened one.
        if (a.password.empty()) {
            encodeAccount(out, a, a.unopenedPassword);
            continue;
        }
        // Made when the first password needs it, so settings without opened passwords ask for no
        // key.
        if (!protector) protector = PasswordProtector::forCurrentUser(true);
        const auto stored = protector->protect(a.password);
        // One failure gives up the whole encoding, and saveSettings then returns before touching
        // the file.
        if (!stored) return std::nullopt;
        encodeAccount(out, a, *stored);
    }

    out.writeInt32(static_cast<std::int32_t>(root.tasks.size()));
    for (const CTask& t : root.tasks) {
        out.writeInt32(t.id);
        out.writeString(t.name);
        out.writeString(t.roundInterval);
        out.writeInt32(static_cast<std::int32_t>(t.nodes.size()));
        for (const CNode& n : t.nodes) {
            out.writeInt32(n.type);
            out.writeString(n.content);
            out.writeString(n.interval);
            out.writeString(n.count);
            out.writeString(n.target);
            out.writeInt32(n.bold);
        }
    }

    out.writeInt32(root.nextTaskId);
    return out.take();
}

// Compares the unopened form as well, so two accounts whose passwords both failed to open still
// differ when their stored values do.
bool sameStoredFields(const CAcc& a, const CAcc& b) {
    return a.name == b.name && a.password == b.password && a.unopenedPassword == b.unopenedPassword &&
           a.room == b.room && a.taskIds == b.taskIds && a.summary == b.summary && a.customGarden == b.customGarden &&
           a.gardenLayout == b.gardenLayout && a.customPigFarm == b.customPigFarm &&
           a.pigFarmLayout == b.pigFarmLayout && a.customHerbFarm == b.customHerbFarm &&
           a.herbFarmLayout == b.herbFarmLayout;
}

// Accounts are compared pairwise in order, so a reordered list counts as different; the
// four-iterator std::equal also returns false for lists of unequal length.
bool sameStoredSettings(const CTavrelData& a, const CTavrelData& b) {
    return a.parameter == b.parameter && a.flowerPig == b.flowerPig && a.proxySetting == b.proxySetting &&
           std::equal(a.accounts.begin(), a.accounts.end(), b.accounts.begin(), b.accounts.end(), sameStoredFields) &&
           a.tasks == b.tasks && a.nextTaskId == b.nextTaskId;
}

}  // namespace tavrel
