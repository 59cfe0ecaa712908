/*
 * Checks CFlowerPigDlg from the outside: tests fill a CFlowerPig record, operate the controls by
 * id, then compare the recorded messages, the focus, the record and the settings file. The large
 * table covers saving, where a row is one edit applied to validFarm() with either an expected
 * error or an expected stored record. The remaining tests cover loading a record into the
 * controls, enabling groups of controls together with their labels and prompts, and cancelling.
 */
#include <QLabel>
#include <functional>

#include "dialog_fixture.h"
#include "ui/dialogs/flower_pig_dialog.h"

namespace tavrel::test {
namespace {

// Every option on, buy by cards: each of the 19 checks runs and passes.
CFlowerPig validFarm() {
    // Counts and prices are text, not numbers, so the record can hold input exactly as typed, such
    // as the interval "1x" in the table. The mode fields are numbers that select a radio button:
    // exchangeMode 1 shows as kExchangeForCoins, buyMode 1 as kBuyByCard and harvestMode 2 as
    // kHarvestNever. refreshPiglets is left at its default, which the display test expects to be
    // off.
    CFlowerPig f;
    f.gardenPage = u"http://jh.example.com/garden/hua.asp";
    f.pigFarmPage = u"http://jh.example.com/pig/hua.asp";
    f.herbFarmPage = u"http://jh.example.com/ctyc/hua.asp";
    f.plotCount = u"12";
    f.checkInterval = u"10";
    f.exchangeTypes = {u"扶郎", u"丹思"};
    f.useCards = 1;
    f.flowerCardName = u"种花卡";
    f.flowerCardCount = u"1";
    f.pigCardName = u"养猪卡";
    f.pigCardCount = u"2";
    f.exchangeGoldCard = 1;
    f.exchangeMode = 1;
    f.coinsPerGoldCard = u"100";
    f.exchangePage = u"http://jh.example.com/taiqiu/yule.asp";
    f.buySeeds = 1;
    f.buyMode = 1;
    f.seedPrice = u"3";
    f.seedCardName = u"种子卡";
    f.seedsPerCard = u"10";
    f.pigletPrice = u"4";
    f.pigletCardName = u"猪崽卡";
    f.pigletsPerCard = u"5";
    f.cardShopPage = u"http://jh.example.com/hcjs/card/card.asp";
    f.pawnEnabled = 1;
    f.pawnPage = u"http://jh.example.com/hcjs/jhjs/dan.asp";
    f.pawnItems = {u"破布"};
    f.refreshSeeds = 1;
    f.refreshHerbSeeds = 1;
    f.harvestMode = 2;
    return f;
}

// One row of the save table. An empty message selects the success path, where expected edits a
// copy of validFarm() and a null expected means that the record is stored unchanged.
struct FarmCase {
    const char* label;
    std::function<void(QWidget*)> change;
    QString message;  // empty: saved
    // Control that must hold the focus after a refused save; rows that save put 0 here, and it
    // isn't read.
    int focusId;
    std::function<void(CFlowerPig&)> expected = nullptr;  // change of the stored record from validFarm()
};

// Captures by value because the step runs later, when the table loop has built a dialog.
std::function<void(QWidget*)> set(int id, QString value) {
    return [id, value](QWidget* d) { setText(d, id, value); };
}
// Chains steps from left to right, so a + b + c runs a, then b, then c on the same dialog. The
// closure holds its own copies of both operands, which lets temporaries be combined inside the
// table.
std::function<void(QWidget*)> operator+(std::function<void(QWidget*)> a, std::function<void(QWidget*)> b) {
    return [a, b](QWidget* d) {
        a(d);
        b(d);
    };
}
// Goes through setChecked(), so a box that is already off stays off instead of being toggled on.
std::function<void(QWidget*)> uncheck(int id) {
    return [id](QWidget* d) { setChecked(d, id, false); };
}
std::function<void(QWidget*)> choose(int id) {
    return [id](QWidget* d) { click(d, id); };
}

TEST_F(DialogTest, FarmSettingsValidationTable) {
    // Rows start from the same valid record, so a refusal can be traced to the row's own edit. The
    // limits are tested on both sides: plot counts "0" and "26" are refused while "25" is stored,
    // and " 7 " is stored as "7". The interval check lets "1x" through and keeps it as typed, but
    // a card count of "x" is refused. In the "first failure wins" row three fields are bad and the
    // pig farm page is reported, so the order of the checks decides, not the order of the edits.
    const FarmCase cases[] = {
        {"all valid", set(ids::kPlotCount, "12"), "", 0},
        {"garden", set(ids::kGardenPage, "http://jh.example.com"), "花园页面地址格式不正确，请重新输入！",
         ids::kGardenPage},
        {"pig farm", set(ids::kPigFarmPage, ""), "猪场页面地址格式不正确，请重新输入！", ids::kPigFarmPage},
        {"herb farm", set(ids::kHerbFarmPage, "HTTP://jh.example.com/x/"), "药场页面地址格式不正确，请重新输入！",
         ids::kHerbFarmPage},
        {"plots 0", set(ids::kPlotCount, "0"), "种花/养猪/种药数量不能少于1只，且不能多于25只，请重新输入！",
         ids::kPlotCount},
        {"plots 26", set(ids::kPlotCount, "26"), "种花/养猪/种药数量不能少于1只，且不能多于25只，请重新输入！",
         ids::kPlotCount},
        {"plots 25", set(ids::kPlotCount, "25"), "", 0, [](CFlowerPig& f) { f.plotCount = u"25"; }},
        {"plots trimmed", set(ids::kPlotCount, " 7 "), "", 0, [](CFlowerPig& f) { f.plotCount = u"7"; }},
        {"interval 0", set(ids::kCheckInterval, "0"), "检查间隔不能小于1分钟，请重新输入！", ids::kCheckInterval},
        {"interval 1x", set(ids::kCheckInterval, "1x"), "", 0, [](CFlowerPig& f) { f.checkInterval = u"1x"; }},
        {"flower card name", set(ids::kFlowerCardName, "  "), "种花卡名字不能为空，请重新输入！", ids::kFlowerCardName},
        {"flower card count", set(ids::kFlowerCardCount, "0"), "种花卡的使用数量不能少于1张，请重新输入！",
         ids::kFlowerCardCount},
        {"pig card name", set(ids::kPigCardName, ""), "养猪卡名字不能为空，请重新输入！", ids::kPigCardName},
        {"pig card count", set(ids::kPigCardCount, "x"), "养猪卡的使用数量不能少于1张，请重新输入！",
         ids::kPigCardCount},
        {"cards off: not checked",
         uncheck(ids::kUseCards) + set(ids::kFlowerCardName, "") + set(ids::kPigCardCount, "0"), "", 0,
         [](CFlowerPig& f) {
             // With cards off, the empty name and the count "0" are still written to the record;
             // they just aren't checked.
             f.useCards = 0;
             f.flowerCardName.clear();
             f.pigCardCount = u"0";
         }},
        {"coins per gold card", set(ids::kCoinsPerGoldCard, "0"), "兑换1金卡需要的金币数不能少于1金币，请重新输入！",
         ids::kCoinsPerGoldCard},
        {"exchange page", set(ids::kExchangePage, "yule.asp"), "兑换页面地址格式不正确，请重新输入！",
         ids::kExchangePage},
        {"gold card checks run with buying off", uncheck(ids::kBuySeeds) + set(ids::kExchangePage, ""),
         "兑换页面地址格式不正确，请重新输入！", ids::kExchangePage},
        {"seed price", set(ids::kSeedPrice, ""), "种子/种子卡价格不能小于1个金币/金卡，请重新输入！", ids::kSeedPrice},
        {"piglet price", set(ids::kPigletPrice, "-3"), "猪崽/猪崽卡价格不能小于1个金币/金卡，请重新输入！",
         ids::kPigletPrice},
        {"seed card name", set(ids::kSeedCardName, ""), "种子卡名字不能为空，请重新输入！", ids::kSeedCardName},
        {"seeds per card", set(ids::kSeedsPerCard, "0"), "种子卡可兑换种子的数量不能少于1颗，请重新输入！",
         ids::kSeedsPerCard},
        {"piglet card name", set(ids::kPigletCardName, ""), "猪崽卡名称不能为空，请重新输入！", ids::kPigletCardName},
        {"piglets per card", set(ids::kPigletsPerCard, ""), "猪崽卡可兑换猪崽的数量不能少于1只，请重新输入！",
         ids::kPigletsPerCard},
        {"card shop page", set(ids::kCardShopPage, "http://jh/card/"), "购卡页面地址格式不正确，请重新输入！",
         ids::kCardShopPage},
        {"buy directly skips card checks",
         choose(ids::kBuyDirectly) + set(ids::kSeedCardName, "") + set(ids::kPigletCardName, "") +
             set(ids::kCardShopPage, ""),
         "", 0,
         [](CFlowerPig& f) {
             // Direct buying stores the emptied card fields as they are, although the same empty
             // values are refused while buying by card.
             f.buyMode = 0;
             f.seedCardName.clear();
             f.pigletCardName.clear();
             f.cardShopPage.clear();
         }},
        {"pawn page", set(ids::kPawnPage, ""), "当铺页面地址格式不正确，请重新输入！", ids::kPawnPage},
        {"pawn off: page not checked", uncheck(ids::kPawnEnabled) + set(ids::kPawnPage, "x"), "", 0,
         [](CFlowerPig& f) {
             f.pawnEnabled = 0;
             f.pawnPage = u"x";
         }},
        {"first failure wins", set(ids::kPawnPage, "") + set(ids::kCheckInterval, "0") + set(ids::kPigFarmPage, ""),
         "猪场页面地址格式不正确，请重新输入！", ids::kPigFarmPage},
        {"list up to the first empty line",
         set(ids::kExchangeTypes, "扶郎\n\n丹思") + set(ids::kPawnItems, " 破布 \n 铁剑\n"), "", 0,
         [](CFlowerPig& f) {
             // Reading stops at the first empty line, so the entry after it is dropped; in the
             // second list the spaces around the names are trimmed and the final line break adds
             // no entry.
             f.exchangeTypes = {u"扶郎"};
             f.pawnItems = {u"破布", u"铁剑"};
         }},
        {"list of a line of spaces is empty", set(ids::kExchangeTypes, "  \n扶郎"), "", 0,
         [](CFlowerPig& f) { f.exchangeTypes.clear(); }},
    };
    for (const FarmCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new root for the row, in the same folder as the fixture's root, so
        // settingsFileExists() and reload() look at the file this dialog writes.
        CTavrelData fresh;
        fresh.settingsFolder = root->settingsFolder;
        fresh.flowerPig = validFarm();
        // A file left by an earlier saved row would break the "no file" check of a refused row and
        // would satisfy the "file exists" check of a saved one. Removing a file that isn't there
        // is not an error.
        std::filesystem::remove(fresh.settingsFile());
        // The recorder lives for the whole test, so messages from earlier rows must go before
        // texts() is compared.
        recorder.messages.clear();
        CFlowerPigDlg dialog(nullptr, fresh);
        // Needs to come before the edit and the click: focus can be checked only in an active
        // window, and a visible button gets a real mouse click.
        showAndActivate(&dialog);
        c.change(&dialog);
        click(&dialog, ids::kSaveButton);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(recorder.texts(), QStringList{c.message});
            // A QDialog starts out with the result Rejected, so a dialog that stays open without
            // being accepted passes here.
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(focused(&dialog), child(&dialog, c.focusId));
            // The whole text of the faulty field must be selected, so that typing replaces it. For
            // a field left empty both sides are empty strings. focusId has to name a QLineEdit,
            // because edit() looks for that type.
            EXPECT_EQ(edit(&dialog, c.focusId)->selectedText(), edit(&dialog, c.focusId)->text());
            // A refused save must leave the record untouched, including the fields that passed
            // their checks.
            EXPECT_EQ(fresh.flowerPig, validFarm());
            EXPECT_FALSE(settingsFileExists());
            continue;
        }
        EXPECT_EQ(recorder.texts(), QStringList{"保存成功！"});
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        CFlowerPig expected = validFarm();
        if (c.expected) c.expected(expected);
        EXPECT_EQ(fresh.flowerPig, expected);
        // Stops the test here if nothing was written, since reload() would then have no saved
        // record to compare.
        ASSERT_TRUE(settingsFileExists());
        // Compares what comes back from disk, which catches a field that is set in memory but lost
        // when written or read.
        EXPECT_EQ(reload()->flowerPig, expected);
    }
}

TEST_F(DialogTest, FarmSettingsShowsTheRecord) {
    root->flowerPig = validFarm();
    // This dialog is never shown, so the save click below goes through button->click().
    CFlowerPigDlg dialog(nullptr, *root);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("花猪设置"));
    // List fields appear as one entry per line, in record order.
    EXPECT_EQ(text(&dialog, ids::kExchangeTypes), QStringLiteral("扶郎\n丹思"));
    EXPECT_TRUE(isChecked(&dialog, ids::kHarvestNever));
    EXPECT_TRUE(isChecked(&dialog, ids::kExchangeForCoins));
    EXPECT_TRUE(isChecked(&dialog, ids::kBuyByCard));
    EXPECT_TRUE(isChecked(&dialog, ids::kRefreshSeeds));
    EXPECT_FALSE(isChecked(&dialog, ids::kRefreshPiglets));
    EXPECT_EQ(text(&dialog, ids::kCoinsPerGoldCard), QStringLiteral("100"));
    click(&dialog, ids::kSaveButton);
    EXPECT_EQ(root->flowerPig, validFarm()) << "every field survives a load and save";
}

TEST_F(DialogTest, FarmSettingsEnableGroupsLabelsAndPrompts) {
    CFlowerPigDlg dialog(nullptr, *root);  // defaults: every option off, modes 0
    // Builds one digit per id in the order given, so a failed comparison shows which control is
    // wrong: "1100" means that the first two are enabled and the last two are not.
    auto enabled = [&](std::initializer_list<int> ids) {
        QStringList state;
        for (int id : ids) state << (child(&dialog, id)->isEnabled() ? "1" : "0");
        return state.join("");
    };
    EXPECT_EQ(enabled({ids::kFlowerCardName, ids::kFlowerCardCount, ids::kPigCardName, ids::kPigCardCount}), "0000");
    click(&dialog, ids::kUseCards);
    EXPECT_EQ(enabled({ids::kFlowerCardName, ids::kFlowerCardCount, ids::kPigCardName, ids::kPigCardCount}), "1111");

    EXPECT_EQ(enabled({ids::kExchangeAtMarket, ids::kExchangeForCoins, ids::kCoinsPerGoldCard, ids::kExchangePage}),
              "0000");
    // Turning the option on enables both radio buttons and both fields at once. The page prompt
    // follows the chosen radio button: it ends in the market page at first and changes when
    // kExchangeForCoins is clicked.
    click(&dialog, ids::kExchangeGoldCard);
    EXPECT_EQ(enabled({ids::kExchangeAtMarket, ids::kExchangeForCoins, ids::kCoinsPerGoldCard, ids::kExchangePage}),
              "1111");
    EXPECT_TRUE(edit(&dialog, ids::kExchangePage)->placeholderText().endsWith("/jhsc/index.asp"));
    click(&dialog, ids::kExchangeForCoins);
    EXPECT_TRUE(edit(&dialog, ids::kExchangePage)->placeholderText().endsWith("/taiqiu/yule.asp"));
    EXPECT_TRUE(edit(&dialog, ids::kExchangePage)->placeholderText().startsWith("例:http://"));

    // The order matters for the digit strings: the two radio buttons and the two prices come
    // first, then the five fields used only when buying by card. Direct buying therefore reads
    // "111100000" and buying by card "111111111".
    const std::initializer_list<int> buyIds = {ids::kBuyDirectly,    ids::kBuyByCard,      ids::kSeedPrice,
                                               ids::kPigletPrice,    ids::kSeedCardName,   ids::kSeedsPerCard,
                                               ids::kPigletCardName, ids::kPigletsPerCard, ids::kCardShopPage};
    EXPECT_EQ(enabled(buyIds), "000000000");
    EXPECT_EQ(text(&dialog, ids::kSeedPriceLabel), QStringLiteral("种子价格："));
    EXPECT_EQ(text(&dialog, ids::kPigletPriceLabel), QStringLiteral("猪崽价格："));
    click(&dialog, ids::kBuySeeds);
    EXPECT_EQ(enabled(buyIds), "111100000");
    click(&dialog, ids::kBuyByCard);
    EXPECT_EQ(enabled(buyIds), "111111111");
    EXPECT_EQ(text(&dialog, ids::kSeedPriceLabel), QStringLiteral("种子卡价格："));
    EXPECT_EQ(text(&dialog, ids::kPigletPriceLabel), QStringLiteral("猪崽卡价格："));
    // Switching buying off while the card mode is selected must disable the card fields too, not
    // just the first four controls.
    click(&dialog, ids::kBuySeeds);
    EXPECT_EQ(enabled(buyIds), "000000000");
    click(&dialog, ids::kBuySeeds);
    // Going back to direct buying must disable the five card fields again and restore the price
    // label, so the change is tested in both directions.
    click(&dialog, ids::kBuyDirectly);
    EXPECT_EQ(enabled(buyIds), "111100000");
    EXPECT_EQ(text(&dialog, ids::kSeedPriceLabel), QStringLiteral("种子价格："));

    EXPECT_EQ(enabled({ids::kPawnPage, ids::kPawnItems}), "00");
    click(&dialog, ids::kPawnEnabled);
    EXPECT_EQ(enabled({ids::kPawnPage, ids::kPawnItems}), "11");

    EXPECT_EQ(edit(&dialog, ids::kCheckInterval)->placeholderText(), QStringLiteral("单位:分钟"));
    EXPECT_EQ(edit(&dialog, ids::kSeedPrice)->placeholderText(), QStringLiteral("单位:金币"));
    EXPECT_EQ(edit(&dialog, ids::kPigletPrice)->placeholderText(), QStringLiteral("单位:金币"));
    EXPECT_EQ(edit(&dialog, ids::kSeedCardName)->placeholderText(), QStringLiteral("例:种子卡"));
    EXPECT_EQ(edit(&dialog, ids::kPigletCardName)->placeholderText(), QStringLiteral("例:猪崽卡"));
    EXPECT_TRUE(edit(&dialog, ids::kGardenPage)->placeholderText().endsWith("/garden/hua.asp"));
    EXPECT_TRUE(edit(&dialog, ids::kPawnPage)->placeholderText().endsWith("/hcjs/jhjs/dan.asp"));
}

TEST_F(DialogTest, FarmSettingsCancelChangesNothing) {
    root->flowerPig = validFarm();
    CFlowerPigDlg dialog(nullptr, *root);
    setText(&dialog, ids::kPlotCount, "3");
    // validFarm() has cards on, so this click turns them off; together with the plot count there
    // are now two unsaved edits of different kinds.
    click(&dialog, ids::kUseCards);
    click(&dialog, ids::kFarmCancelButton);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    // Edits have to stay in the controls until a save, so the record the dialog was opened on is
    // unchanged after cancelling.
    EXPECT_EQ(root->flowerPig, validFarm());
    EXPECT_FALSE(settingsFileExists());
}

}  // namespace
}  // namespace tavrel::test
