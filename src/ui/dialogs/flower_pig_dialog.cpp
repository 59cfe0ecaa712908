/*
 * Shows the farm settings for editing and puts them back as a whole when the user saves. The
 * constructor builds the groups, connects the signals and then calls load, which fills the
 * controls and brings their enabled state, labels and prompt into line. Later clicks on the check
 * boxes and radios run the same apply functions. Until save has passed its checks the edits live
 * in the controls alone, so a cancel leaves root_ as it was. On success save replaces
 * root_.flowerPig, writes the settings and accepts the dialog.
 */
#include "ui/dialogs/flower_pig_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/message_box.h"

namespace tavrel {
namespace {

QString example(const QString& path) { return examplePage(QStringLiteral("例:"), path); }

// checkedId is -1 while no radio is checked; that counts as mode 0.
int modeOf(const QButtonGroup* group) { return std::max(0, group->checkedId()); }

void setMode(QButtonGroup* group, int mode) {
    QAbstractButton* button = group->button(mode);
    // A stored mode without a radio, such as 7, selects the first one, and the next save then
    // stores 0. Button 0 exists because makeRadioGroup numbers from 0.
    if (button == nullptr) button = group->button(0);
    button->setChecked(true);
}

}  // namespace

CFlowerPigDlg::CFlowerPigDlg(QWidget* parent, CTavrelData& root) : QDialog(parent), root_(root) {
    setObjectName(QString::number(ids::kFarmSettingsDialog));
    setWindowTitle(QStringLiteral("花猪设置"));

    // Built column by column, top to bottom, so Tab follows what is seen.
    auto* left = new QVBoxLayout;
    // The build functions create the controls behind the member pointers, so they have to come
    // before the connections and load below.
    left->addWidget(buildPages());
    left->addWidget(buildPawn());
    // The columns differ in height; the stretch keeps the groups of the shorter one at the top
    // instead of spreading them out.
    left->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(buildCards());
    right->addWidget(buildGoldCard());
    right->addWidget(buildBuying());
    right->addStretch();

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right);

    QPushButton* saveButton = makeButton(this, ids::kSaveButton, QStringLiteral("保存"));
    // Needed because makeButton switches auto-default off: Enter in a single-line edit now saves.
    saveButton->setDefault(true);
    QPushButton* cancel = makeButton(this, ids::kFarmCancelButton, QStringLiteral("取消"));
    // Connected to save and not to accept, since the dialog may close only after the input has
    // been checked.
    connect(saveButton, &QPushButton::clicked, this, &CFlowerPigDlg::save);
    connect(cancel, &QPushButton::clicked, this, &CFlowerPigDlg::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);

    // clicked reports user actions but not setChecked, so load can fill the controls without
    // triggering these slots halfway through. That is also why load has to call the apply
    // functions itself.
    for (QCheckBox* box : {useCards_, exchangeGoldCard_, buySeeds_, pawnEnabled_})
        connect(box, &QCheckBox::clicked, this, &CFlowerPigDlg::applyEnabling);
    connect(buyMode_, &QButtonGroup::idClicked, this, &CFlowerPigDlg::applyBuyMode);
    connect(exchangeMode_, &QButtonGroup::idClicked, this, &CFlowerPigDlg::applyExchangePrompt);

    load(root_.flowerPig);
    // Comes after load, so the size hint takes in the final label texts and enabled controls.
    resize(sizeHint());
}

// Copies the settings into the controls. Flags are integers and any value other than 0 checks the
// box, so a 2 comes back from save as 1. Lists are shown with one entry per line.
void CFlowerPigDlg::load(const CFlowerPig& f) {
    gardenPage_->setText(toQ(f.gardenPage));
    pigFarmPage_->setText(toQ(f.pigFarmPage));
    herbFarmPage_->setText(toQ(f.herbFarmPage));
    setMode(harvestMode_, f.harvestMode);
    plotCount_->setText(toQ(f.plotCount));
    checkInterval_->setText(toQ(f.checkInterval));
    refreshSeeds_->setChecked(f.refreshSeeds != 0);
    refreshPiglets_->setChecked(f.refreshPiglets != 0);
    refreshHerbSeeds_->setChecked(f.refreshHerbSeeds != 0);
    exchangeTypes_->setPlainText(joinLines(f.exchangeTypes));
    useCards_->setChecked(f.useCards != 0);
    flowerCardName_->setText(toQ(f.flowerCardName));
    flowerCardCount_->setText(toQ(f.flowerCardCount));
    pigCardName_->setText(toQ(f.pigCardName));
    pigCardCount_->setText(toQ(f.pigCardCount));
    exchangeGoldCard_->setChecked(f.exchangeGoldCard != 0);
    setMode(exchangeMode_, f.exchangeMode);
    coinsPerGoldCard_->setText(toQ(f.coinsPerGoldCard));
    exchangePage_->setText(toQ(f.exchangePage));
    buySeeds_->setChecked(f.buySeeds != 0);
    setMode(buyMode_, f.buyMode);
    seedPrice_->setText(toQ(f.seedPrice));
    seedCardName_->setText(toQ(f.seedCardName));
    seedsPerCard_->setText(toQ(f.seedsPerCard));
    pigletPrice_->setText(toQ(f.pigletPrice));
    pigletCardName_->setText(toQ(f.pigletCardName));
    pigletsPerCard_->setText(toQ(f.pigletsPerCard));
    cardShopPage_->setText(toQ(f.cardShopPage));
    pawnEnabled_->setChecked(f.pawnEnabled != 0);
    pawnPage_->setText(toQ(f.pawnPage));
    pawnItems_->setPlainText(joinLines(f.pawnItems));
    // This also runs applyBuyMode, so just the exchange prompt is left to update separately.
    applyEnabling();
    applyExchangePrompt();
}

// Enables the edits of each optional group according to its check box. Disabled edits keep their
// text, and save stores that text too, so switching a group off and on again loses nothing.
void CFlowerPigDlg::applyEnabling() {
    const bool cards = useCards_->isChecked();
    for (QWidget* w : {flowerCardName_, flowerCardCount_, pigCardName_, pigCardCount_}) w->setEnabled(cards);
    const bool gold = exchangeGoldCard_->isChecked();
    for (QAbstractButton* b : exchangeMode_->buttons()) b->setEnabled(gold);
    for (QWidget* w : {coinsPerGoldCard_, exchangePage_}) w->setEnabled(gold);
    const bool pawn = pawnEnabled_->isChecked();
    // The list type is spelled out because the two pointers have different classes and the element
    // type could not be deduced.
    for (QWidget* w : std::initializer_list<QWidget*>{pawnPage_, pawnItems_}) w->setEnabled(pawn);
    applyBuyMode();
}

// Handles the purchase group on its own, as it depends on the check box and on the buy mode, and
// the mode radios call it directly.
void CFlowerPigDlg::applyBuyMode() {
    const bool buy = buySeeds_->isChecked();
    // Taken from the mode alone, so the labels follow the selected radio even while buying is off;
    // the card edits below additionally require buying to be on.
    const bool byCard = modeOf(buyMode_) == 1;
    for (QAbstractButton* b : buyMode_->buttons()) b->setEnabled(buy);
    for (QWidget* w : {seedPrice_, pigletPrice_}) w->setEnabled(buy);
    for (QWidget* w : {seedCardName_, seedsPerCard_, pigletCardName_, pigletsPerCard_, cardShopPage_})
        w->setEnabled(buy && byCard);
    seedPriceLabel_->setText(byCard ? QStringLiteral("种子卡价格：") : QStringLiteral("种子价格："));
    pigletPriceLabel_->setText(byCard ? QStringLiteral("猪崽卡价格：") : QStringLiteral("猪崽价格："));
}

// Changes the prompt alone; an address already typed stays when the mode changes and has to be
// replaced by the user.
void CFlowerPigDlg::applyExchangePrompt() {
    exchangePage_->setPlaceholderText(modeOf(exchangeMode_) == 0 ? example(QStringLiteral("/jhsc/index.asp"))
                                                                 : example(QStringLiteral("/taiqiu/yule.asp")));
}

void CFlowerPigDlg::save() {
    // Both lists are cut at their first empty line: "a", an empty line and "b" store just "a".
    // They are kept in locals until the checks have passed.
    const TextList exchangeTypes = readListUntilEmptyLine(exchangeTypes_->toPlainText());
    const TextList pawnItems = readListUntilEmptyLine(pawnItems_->toPlainText());
    // The trimmed text goes back into the edits, so what is checked, shown and stored is the same.
    // An edit holding nothing but spaces becomes empty and then fails the filled check.
    for (QLineEdit* edit :
         {gardenPage_, pigFarmPage_, herbFarmPage_, plotCount_, checkInterval_, flowerCardName_, flowerCardCount_,
          pigCardName_, pigCardCount_, coinsPerGoldCard_, exchangePage_, seedPrice_, seedCardName_, seedsPerCard_,
          pigletPrice_, pigletCardName_, pigletsPerCard_, cardShopPage_, pawnPage_})
        edit->setText(edit->text().trimmed());

    const bool cards = useCards_->isChecked();
    const bool gold = exchangeGoldCard_->isChecked();
    const bool buy = buySeeds_->isChecked();
    // Requires buying as well as the card mode, so the card fields are not checked while purchases
    // are off.
    const bool byCard = buy && modeOf(buyMode_) == 1;
    const bool pawn = pawnEnabled_->isChecked();
    auto url = [](const QLineEdit* e) { return isPageUrl(e->text()); };
    auto atLeastOne = [](const QLineEdit* e) { return lenientInt(e->text()) >= 1; };
    auto filled = [](const QLineEdit* e) { return !e->text().isEmpty(); };
    const int plots = lenientInt(plotCount_->text());

    // One rule of the form: applies says whether its group is switched on, passes holds the
    // result, and focus is the edit to return to.
    struct Check {
        bool applies;
        bool passes;
        QLineEdit* focus;
        const char16_t* message;
    };
    // All results are computed while the table is built, even for groups that are off; this has no
    // effect on the form because the predicates just read the edits. The order of the rows decides
    // which message appears first. The plot count accepts both ends of its range: 1 and 25 pass, 0
    // and 26 do not.
    const Check checks[] = {
        {true, url(gardenPage_), gardenPage_, u"花园页面地址格式不正确，请重新输入！"},
        {true, url(pigFarmPage_), pigFarmPage_, u"猪场页面地址格式不正确，请重新输入！"},
        {true, url(herbFarmPage_), herbFarmPage_, u"药场页面地址格式不正确，请重新输入！"},
        {true, plots >= 1 && plots <= 25, plotCount_, u"种花/养猪/种药数量不能少于1只，且不能多于25只，请重新输入！"},
        {true, atLeastOne(checkInterval_), checkInterval_, u"检查间隔不能小于1分钟，请重新输入！"},
        {cards, filled(flowerCardName_), flowerCardName_, u"种花卡名字不能为空，请重新输入！"},
        {cards, atLeastOne(flowerCardCount_), flowerCardCount_, u"种花卡的使用数量不能少于1张，请重新输入！"},
        {cards, filled(pigCardName_), pigCardName_, u"养猪卡名字不能为空，请重新输入！"},
        {cards, atLeastOne(pigCardCount_), pigCardCount_, u"养猪卡的使用数量不能少于1张，请重新输入！"},
        {gold, atLeastOne(coinsPerGoldCard_), coinsPerGoldCard_, u"兑换1金卡需要的金币数不能少于1金币，请重新输入！"},
        {gold, url(exchangePage_), exchangePage_, u"兑换页面地址格式不正确，请重新输入！"},
        {buy, atLeastOne(seedPrice_), seedPrice_, u"种子/种子卡价格不能小于1个金币/金卡，请重新输入！"},
        {buy, atLeastOne(pigletPrice_), pigletPrice_, u"猪崽/猪崽卡价格不能小于1个金币/金卡，请重新输入！"},
        {byCard, filled(seedCardName_), seedCardName_, u"种子卡名字不能为空，请重新输入！"},
        {byCard, atLeastOne(seedsPerCard_), seedsPerCard_, u"种子卡可兑换种子的数量不能少于1颗，请重新输入！"},
        {byCard, filled(pigletCardName_), pigletCardName_, u"猪崽卡名称不能为空，请重新输入！"},
        {byCard, atLeastOne(pigletsPerCard_), pigletsPerCard_, u"猪崽卡可兑换猪崽的数量不能少于1只，请重新输入！"},
        {byCard, url(cardShopPage_), cardShopPage_, u"购卡页面地址格式不正确，请重新输入！"},
        {pawn, url(pawnPage_), pawnPage_, u"当铺页面地址格式不正确，请重新输入！"},
    };
    // Stops at the first failure: with a bad garden address and 30 plots, just the address is
    // reported, and the count follows on the next attempt. A rule applies only while its group is
    // enabled, so the edit to correct can take the focus.
    for (const Check& check : checks) {
        if (!check.applies || check.passes) continue;
        inform(this, toQ(check.message));
        focusAndSelect(check.focus);
        // Leaves the dialog open with the input intact and root_ unchanged.
        return;
    }

    auto text = [](const QLineEdit* e) { return fromQ(e->text()); };
    auto flag = [](const QCheckBox* b) { return static_cast<std::int32_t>(b->isChecked() ? 1 : 0); };
    // Designated initialisers have to follow the declaration order of CFlowerPig, hence the herb
    // page after the pawn items. The whole record is replaced, so a member not named here would
    // fall back to its default instead of keeping its old value; a new setting needs a line here
    // and one in load.
    root_.flowerPig = CFlowerPig{.gardenPage = text(gardenPage_),
                                 .pigFarmPage = text(pigFarmPage_),
                                 .plotCount = text(plotCount_),
                                 .checkInterval = text(checkInterval_),
                                 .exchangeTypes = exchangeTypes,
                                 .useCards = flag(useCards_),
                                 .flowerCardName = text(flowerCardName_),
                                 .flowerCardCount = text(flowerCardCount_),
                                 .pigCardName = text(pigCardName_),
                                 .pigCardCount = text(pigCardCount_),
                                 .exchangeGoldCard = flag(exchangeGoldCard_),
                                 .exchangeMode = modeOf(exchangeMode_),
                                 .coinsPerGoldCard = text(coinsPerGoldCard_),
                                 .exchangePage = text(exchangePage_),
                                 .buySeeds = flag(buySeeds_),
                                 .buyMode = modeOf(buyMode_),
                                 .seedPrice = text(seedPrice_),
                                 .seedCardName = text(seedCardName_),
                                 .seedsPerCard = text(seedsPerCard_),
                                 .pigletPrice = text(pigletPrice_),
                                 .pigletCardName = text(pigletCardName_),
                                 .pigletsPerCard = text(pigletsPerCard_),
                                 .cardShopPage = text(cardShopPage_),
                                 .pawnEnabled = flag(pawnEnabled_),
                                 .pawnPage = text(pawnPage_),
                                 .pawnItems = pawnItems,
                                 .herbFarmPage = text(herbFarmPage_),
                                 .refreshSeeds = flag(refreshSeeds_),
                                 .refreshPiglets = flag(refreshPiglets_),
                                 .refreshHerbSeeds = flag(refreshHerbSeeds_),
                                 .harvestMode = modeOf(harvestMode_)};
    // Runs after the assignment so that the new record is part of what gets written. accept comes
    // last and makes runFarmSettingsDialog return true.
    root_.saveSettings();
    inform(this, QStringLiteral("保存成功！"));
    accept();
}

}  // namespace tavrel
