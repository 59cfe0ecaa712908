#include <QLabel>
#include <functional>

#include "dialog_fixture.h"
#include "ui/dialogs/flower_pig_dialog.h"

namespace tavrel::test {
namespace {

// Every option on, buy by cards: each of the 19 checks runs and passes.
CFlowerPig validFarm() {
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

struct FarmCase {
    const char* label;
    std::function<void(QWidget*)> change;
    QString message;  // empty: saved
    int focusId;
    std::function<void(CFlowerPig&)> expected = nullptr;  // change of the stored record from validFarm()
};

std::function<void(QWidget*)> set(int id, QString value) {
    return [id, value](QWidget* d) { setText(d, id, value); };
}
std::function<void(QWidget*)> operator+(std::function<void(QWidget*)> a, std::function<void(QWidget*)> b) {
    return [a, b](QWidget* d) { a(d); b(d); };
}
std::function<void(QWidget*)> uncheck(int id) {
    return [id](QWidget* d) { setChecked(d, id, false); };
}
std::function<void(QWidget*)> choose(int id) {
    return [id](QWidget* d) { click(d, id); };
}

TEST_F(DialogTest, FarmSettingsValidationTable) {
    const FarmCase cases[] = {
        {"all valid", set(1027, "12"), "", 0},
        {"garden", set(1047, "http://jh.example.com"), "花园页面地址格式不正确，请重新输入！", 1047},
        {"pig farm", set(1026, ""), "猪场页面地址格式不正确，请重新输入！", 1026},
        {"herb farm", set(1028, "HTTP://jh.example.com/x/"), "药场页面地址格式不正确，请重新输入！", 1028},
        {"plots 0", set(1027, "0"), "种花/养猪/种药数量不能少于1只，且不能多于25只，请重新输入！", 1027},
        {"plots 26", set(1027, "26"), "种花/养猪/种药数量不能少于1只，且不能多于25只，请重新输入！", 1027},
        {"plots 25", set(1027, "25"), "", 0, [](CFlowerPig& f) { f.plotCount = u"25"; }},
        {"plots trimmed", set(1027, " 7 "), "", 0, [](CFlowerPig& f) { f.plotCount = u"7"; }},
        {"interval 0", set(1030, "0"), "检查间隔不能小于1分钟，请重新输入！", 1030},
        {"interval 1x", set(1030, "1x"), "", 0, [](CFlowerPig& f) { f.checkInterval = u"1x"; }},
        {"flower card name", set(1038, "  "), "种花卡名字不能为空，请重新输入！", 1038},
        {"flower card count", set(1045, "0"), "种花卡的使用数量不能少于1张，请重新输入！", 1045},
        {"pig card name", set(1035, ""), "养猪卡名字不能为空，请重新输入！", 1035},
        {"pig card count", set(1044, "x"), "养猪卡的使用数量不能少于1张，请重新输入！", 1044},
        {"cards off: not checked", uncheck(1043) + set(1038, "") + set(1044, "0"), "", 0,
         [](CFlowerPig& f) {
             f.useCards = 0;
             f.flowerCardName.clear();
             f.pigCardCount = u"0";
         }},
        {"coins per gold card", set(1041, "0"), "兑换1金卡需要的金币数不能少于1金币，请重新输入！", 1041},
        {"exchange page", set(1061, "yule.asp"), "兑换页面地址格式不正确，请重新输入！", 1061},
        {"gold card checks run with buying off", uncheck(1042) + set(1061, ""), "兑换页面地址格式不正确，请重新输入！", 1061},
        {"seed price", set(1057, ""), "种子/种子卡价格不能小于1个金币/金卡，请重新输入！", 1057},
        {"piglet price", set(1033, "-3"), "猪崽/猪崽卡价格不能小于1个金币/金卡，请重新输入！", 1033},
        {"seed card name", set(1037, ""), "种子卡名字不能为空，请重新输入！", 1037},
        {"seeds per card", set(1039, "0"), "种子卡可兑换种子的数量不能少于1颗，请重新输入！", 1039},
        {"piglet card name", set(1034, ""), "猪崽卡名称不能为空，请重新输入！", 1034},
        {"piglets per card", set(1036, ""), "猪崽卡可兑换猪崽的数量不能少于1只，请重新输入！", 1036},
        {"card shop page", set(1058, "http://jh/card/"), "购卡页面地址格式不正确，请重新输入！", 1058},
        {"buy directly skips card checks", choose(1062) + set(1037, "") + set(1034, "") + set(1058, ""), "", 0,
         [](CFlowerPig& f) {
             f.buyMode = 0;
             f.seedCardName.clear();
             f.pigletCardName.clear();
             f.cardShopPage.clear();
         }},
        {"pawn page", set(1054, ""), "当铺页面地址格式不正确，请重新输入！", 1054},
        {"pawn off: page not checked", uncheck(1046) + set(1054, "x"), "", 0,
         [](CFlowerPig& f) {
             f.pawnEnabled = 0;
             f.pawnPage = u"x";
         }},
        {"first failure wins", set(1054, "") + set(1030, "0") + set(1026, ""), "猪场页面地址格式不正确，请重新输入！", 1026},
        {"list up to the first empty line", set(1032, "扶郎\n\n丹思") + set(1055, " 破布 \n 铁剑\n"), "", 0,
         [](CFlowerPig& f) {
             f.exchangeTypes = {u"扶郎"};
             f.pawnItems = {u"破布", u"铁剑"};
         }},
        {"list of a line of spaces is empty", set(1032, "  \n扶郎"), "", 0, [](CFlowerPig& f) { f.exchangeTypes.clear(); }},
    };
    for (const FarmCase& c : cases) {
        SCOPED_TRACE(c.label);
        CTavrelData fresh;
        fresh.settingsFolder = root->settingsFolder;
        fresh.flowerPig = validFarm();
        std::filesystem::remove(fresh.settingsFile());
        recorder.messages.clear();
        CFlowerPigDlg dialog(nullptr, fresh);
        showAndActivate(&dialog);
        c.change(&dialog);
        click(&dialog, 1004);
        if (!c.message.isEmpty()) {
            EXPECT_EQ(recorder.texts(), QStringList{c.message});
            EXPECT_EQ(dialog.result(), QDialog::Rejected);
            EXPECT_EQ(focused(&dialog), child(&dialog, c.focusId));
            EXPECT_EQ(edit(&dialog, c.focusId)->selectedText(), edit(&dialog, c.focusId)->text());
            EXPECT_EQ(fresh.flowerPig, validFarm());
            EXPECT_FALSE(settingsFileExists());
            continue;
        }
        EXPECT_EQ(recorder.texts(), QStringList{"保存成功！"});
        EXPECT_EQ(dialog.result(), QDialog::Accepted);
        CFlowerPig expected = validFarm();
        if (c.expected) c.expected(expected);
        EXPECT_EQ(fresh.flowerPig, expected);
        ASSERT_TRUE(settingsFileExists());
        EXPECT_EQ(reload()->flowerPig, expected);
    }
}

TEST_F(DialogTest, FarmSettingsShowsTheRecord) {
    root->flowerPig = validFarm();
    CFlowerPigDlg dialog(nullptr, *root);
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("花猪设置"));
    EXPECT_EQ(text(&dialog, 1032), QStringLiteral("扶郎\n丹思"));
    EXPECT_TRUE(isChecked(&dialog, 1073));
    EXPECT_TRUE(isChecked(&dialog, 1060));
    EXPECT_TRUE(isChecked(&dialog, 1063));
    EXPECT_TRUE(isChecked(&dialog, 1048));
    EXPECT_FALSE(isChecked(&dialog, 1049));
    EXPECT_EQ(text(&dialog, 1041), QStringLiteral("100"));
    click(&dialog, 1004);
    EXPECT_EQ(root->flowerPig, validFarm()) << "every field survives a load and save";
}

TEST_F(DialogTest, FarmSettingsEnableGroupsLabelsAndPrompts) {
    CFlowerPigDlg dialog(nullptr, *root);  // defaults: every option off, modes 0
    auto enabled = [&](std::initializer_list<int> ids) {
        QStringList state;
        for (int id : ids) state << (child(&dialog, id)->isEnabled() ? "1" : "0");
        return state.join("");
    };
    EXPECT_EQ(enabled({1038, 1045, 1035, 1044}), "0000");
    click(&dialog, 1043);
    EXPECT_EQ(enabled({1038, 1045, 1035, 1044}), "1111");

    EXPECT_EQ(enabled({1059, 1060, 1041, 1061}), "0000");
    click(&dialog, 1040);
    EXPECT_EQ(enabled({1059, 1060, 1041, 1061}), "1111");
    EXPECT_TRUE(edit(&dialog, 1061)->placeholderText().endsWith("/jhsc/index.asp"));
    click(&dialog, 1060);
    EXPECT_TRUE(edit(&dialog, 1061)->placeholderText().endsWith("/taiqiu/yule.asp"));
    EXPECT_TRUE(edit(&dialog, 1061)->placeholderText().startsWith("例:http://"));

    const std::initializer_list<int> buyIds = {1062, 1063, 1057, 1033, 1037, 1039, 1034, 1036, 1058};
    EXPECT_EQ(enabled(buyIds), "000000000");
    EXPECT_EQ(text(&dialog, 1065), QStringLiteral("种子价格："));
    EXPECT_EQ(text(&dialog, 1066), QStringLiteral("猪崽价格："));
    click(&dialog, 1042);
    EXPECT_EQ(enabled(buyIds), "111100000");
    click(&dialog, 1063);
    EXPECT_EQ(enabled(buyIds), "111111111");
    EXPECT_EQ(text(&dialog, 1065), QStringLiteral("种子卡价格："));
    EXPECT_EQ(text(&dialog, 1066), QStringLiteral("猪崽卡价格："));
    click(&dialog, 1042);
    EXPECT_EQ(enabled(buyIds), "000000000");
    click(&dialog, 1042);
    click(&dialog, 1062);
    EXPECT_EQ(enabled(buyIds), "111100000");
    EXPECT_EQ(text(&dialog, 1065), QStringLiteral("种子价格："));

    EXPECT_EQ(enabled({1054, 1055}), "00");
    click(&dialog, 1046);
    EXPECT_EQ(enabled({1054, 1055}), "11");

    EXPECT_EQ(edit(&dialog, 1030)->placeholderText(), QStringLiteral("单位:分钟"));
    EXPECT_EQ(edit(&dialog, 1057)->placeholderText(), QStringLiteral("单位:金币"));
    EXPECT_EQ(edit(&dialog, 1033)->placeholderText(), QStringLiteral("单位:金币"));
    EXPECT_EQ(edit(&dialog, 1037)->placeholderText(), QStringLiteral("例:种子卡"));
    EXPECT_EQ(edit(&dialog, 1034)->placeholderText(), QStringLiteral("例:猪崽卡"));
    EXPECT_TRUE(edit(&dialog, 1047)->placeholderText().endsWith("/garden/hua.asp"));
    EXPECT_TRUE(edit(&dialog, 1054)->placeholderText().endsWith("/hcjs/jhjs/dan.asp"));
}

TEST_F(DialogTest, FarmSettingsCancelChangesNothing) {
    root->flowerPig = validFarm();
    CFlowerPigDlg dialog(nullptr, *root);
    setText(&dialog, 1027, "3");
    click(&dialog, 1043);
    click(&dialog, 1056);
    EXPECT_EQ(dialog.result(), QDialog::Rejected);
    EXPECT_EQ(root->flowerPig, validFarm());
    EXPECT_FALSE(settingsFileExists());
}

}  // namespace
}  // namespace tavrel::test
