#pragma once
// The money steps of a farm pass: pawning the listed items, reading the purse, buying seeds or
// seed cards (with the gold card exchange), and using cards by a chat command.
#include <cstdint>
#include <string>

#include "engine/pass_context.h"
#include "engine/pass_log.h"
#include "farm/farm_kind.h"

namespace tavrel {

struct Purse {
    int gold = 0;  // 金币
    int goldCards = 0;  // 金卡
};

// Pawns every listed item that the pawnshop page offers; a line per item in the log. Holds the
// farmActionFree token for the whole step. Does nothing while the pawnshop folder is unknown.
Task<void> pawnListedItems(const PassContext& pass, const AccountStep& step, PassLog& log);

// The purse from "chat/ZHUANGT.asp" (zeros when unreadable), under the farmActionFree token.
Task<Purse> readPurse(const PassContext& pass, const AccountStep& step);
// The same values taken from a status page answer.
Purse purseFromStatus(const std::u16string& answer);

// Buys what the pass's free plots need (direct or card mode), with its log line; in card mode
// it also uses the bought cards.
Task<void> buyForPass(const PassContext& pass, const AccountStep& step, const FarmSetup& setup, std::int64_t seedCount,
                      std::int64_t freeCount, PassLog& log);

// Uses `count` cards by the chat command "/用卡$" + name, each tried at most four times.
Task<void> useCardsByChat(const PassContext& pass, const AccountStep& step, const std::u16string& cardName,
                          std::int64_t count);

}  // namespace tavrel
