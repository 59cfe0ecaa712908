#include "ui/dialogs/flower_pig_dialog.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/message_box.h"

namespace tavrel {
namespace {

QString example(const QString& path) { return examplePage(QStringLiteral("例:"), path); }

QPlainTextEdit* makeListEdit(QWidget* parent, int id) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QString::number(id));
    edit->setTabChangesFocus(true);
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
    return edit;
}

QButtonGroup* makeRadioGroup(QWidget* parent, QHBoxLayout* row, std::initializer_list<std::pair<int, const char16_t*>> radios) {
    auto* group = new QButtonGroup(parent);
    int index = 0;
    for (const auto& [id, text] : radios) {
        QRadioButton* radio = makeRadio(parent, id, toQ(text));
        group->addButton(radio, index++);
        row->addWidget(radio);
    }
    row->addStretch();
    return group;
}

int modeOf(const QButtonGroup* group) { return std::max(0, group->checkedId()); }

void setMode(QButtonGroup* group, int mode) {
    QAbstractButton* button = group->button(mode);
    if (button == nullptr) button = group->button(0);
    button->setChecked(true);
}

}  // namespace

CFlowerPigDlg::CFlowerPigDlg(QWidget* parent, CTavrelData& root) : QDialog(parent), root_(root) {
    setObjectName(QStringLiteral("142"));
    setWindowTitle(QStringLiteral("花猪设置"));

    QWidget* left = buildPages();
    auto* right = new QVBoxLayout;
    right->addWidget(buildCards());
    right->addWidget(buildGoldCard());
    right->addWidget(buildBuying());
    right->addWidget(buildPawn());
    right->addStretch();

    auto* columns = new QHBoxLayout;
    columns->addWidget(left, 0, Qt::AlignTop);
    columns->addLayout(right);

    QPushButton* saveButton = makeButton(this, 1004, QStringLiteral("保存"));
    saveButton->setDefault(true);
    QPushButton* cancel = makeButton(this, 1056, QStringLiteral("取消"));
    connect(saveButton, &QPushButton::clicked, this, &CFlowerPigDlg::save);
    connect(cancel, &QPushButton::clicked, this, &CFlowerPigDlg::reject);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(saveButton);
    buttons->addWidget(cancel);

    auto* top = new QVBoxLayout(this);
    top->addLayout(columns);
    top->addLayout(buttons);

    for (QCheckBox* box : {useCards_, exchangeGoldCard_, buySeeds_, pawnEnabled_})
        connect(box, &QCheckBox::clicked, this, &CFlowerPigDlg::applyEnabling);
    connect(buyMode_, &QButtonGroup::idClicked, this, &CFlowerPigDlg::applyBuyMode);
    connect(exchangeMode_, &QButtonGroup::idClicked, this, &CFlowerPigDlg::applyExchangePrompt);

    load(root_.flowerPig);
    resize(sizeHint());
}

QWidget* CFlowerPigDlg::buildPages() {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    layout->setContentsMargins(0, 0, 0, 0);

    auto* pages = new QGroupBox(column);
    auto* pageGrid = new QGridLayout(pages);
    gardenPage_ = makeEdit(pages, 1047, example(QStringLiteral("/garden/hua.asp")));
    pigFarmPage_ = makeEdit(pages, 1026, example(QStringLiteral("/pig/hua.asp")));
    herbFarmPage_ = makeEdit(pages, 1028, example(QStringLiteral("/ctyc/hua.asp")));
    pageGrid->addWidget(makeLabel(pages, QStringLiteral("花园页面：")), 0, 0);
    pageGrid->addWidget(gardenPage_, 0, 1);
    pageGrid->addWidget(makeLabel(pages, QStringLiteral("猪场页面：")), 1, 0);
    pageGrid->addWidget(pigFarmPage_, 1, 1);
    pageGrid->addWidget(makeLabel(pages, QStringLiteral("药场页面：")), 2, 0);
    pageGrid->addWidget(herbFarmPage_, 2, 1);
    gardenPage_->setMinimumWidth(gardenPage_->fontMetrics().horizontalAdvance(gardenPage_->placeholderText()) + 24);
    layout->addWidget(pages);

    auto* rules = new QGroupBox(column);
    auto* ruleLayout = new QVBoxLayout(rules);
    auto* harvestRow = new QHBoxLayout;
    harvestMode_ = makeRadioGroup(rules, harvestRow, {{1064, u"立即收获"}, {1072, u"统一收获"}, {1073, u"不收获"}});
    ruleLayout->addLayout(harvestRow);
    auto* numbers = new QHBoxLayout;
    plotCount_ = makeEdit(rules, 1027);
    checkInterval_ = makeEdit(rules, 1030, QStringLiteral("单位:分钟"));
    numbers->addWidget(makeLabel(rules, QStringLiteral("可种/养数量：")));
    numbers->addWidget(plotCount_);
    numbers->addSpacing(12);
    numbers->addWidget(makeLabel(rules, QStringLiteral("检查间隔：")));
    numbers->addWidget(checkInterval_);
    ruleLayout->addLayout(numbers);
    auto* refresh = new QHBoxLayout;
    refreshSeeds_ = makeCheck(rules, 1048, QStringLiteral("刷种子"));
    refreshPiglets_ = makeCheck(rules, 1049, QStringLiteral("刷猪崽"));
    refreshHerbSeeds_ = makeCheck(rules, 1050, QStringLiteral("刷药种"));
    refresh->addWidget(refreshSeeds_);
    refresh->addWidget(refreshPiglets_);
    refresh->addWidget(refreshHerbSeeds_);
    refresh->addStretch();
    ruleLayout->addLayout(refresh);
    layout->addWidget(rules);

    auto* exchange = new QGroupBox(column);
    auto* exchangeRow = new QHBoxLayout(exchange);
    QLabel* exchangeLabel = makeLabel(exchange, QStringLiteral("将以下类型成熟的\n花猪药兑换为种子\n/猪崽/药种："));
    exchangeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    exchangeTypes_ = makeListEdit(exchange, 1032);
    exchangeTypes_->setFixedHeight(exchangeTypes_->fontMetrics().lineSpacing() * 6 + 12);
    exchangeRow->addWidget(exchangeLabel, 0, Qt::AlignTop);
    exchangeRow->addWidget(exchangeTypes_);
    layout->addWidget(exchange);
    return column;
}

QWidget* CFlowerPigDlg::buildCards() {
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    useCards_ = makeCheck(group, 1043, QStringLiteral("使用种花/养猪卡"));
    flowerCardName_ = makeEdit(group, 1038);
    flowerCardCount_ = makeEdit(group, 1045);
    pigCardName_ = makeEdit(group, 1035);
    pigCardCount_ = makeEdit(group, 1044);
    grid->addWidget(useCards_, 0, 0, 1, 4);
    grid->addWidget(makeLabel(group, QStringLiteral("种花卡名称：")), 1, 0);
    grid->addWidget(flowerCardName_, 1, 1);
    grid->addWidget(makeLabel(group, QStringLiteral("使用数量：")), 1, 2);
    grid->addWidget(flowerCardCount_, 1, 3);
    grid->addWidget(makeLabel(group, QStringLiteral("养猪卡名称：")), 2, 0);
    grid->addWidget(pigCardName_, 2, 1);
    grid->addWidget(makeLabel(group, QStringLiteral("使用数量：")), 2, 2);
    grid->addWidget(pigCardCount_, 2, 3);
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    return group;
}

QWidget* CFlowerPigDlg::buildGoldCard() {
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    exchangeGoldCard_ = makeCheck(group, 1040, QStringLiteral("兑换金卡购买种子卡/猪崽卡"));
    grid->addWidget(exchangeGoldCard_, 0, 0, 1, 2);
    auto* modeRow = new QHBoxLayout;
    exchangeMode_ = makeRadioGroup(group, modeRow, {{1059, u"江湖市场"}, {1060, u"娱乐金币"}});
    grid->addLayout(modeRow, 1, 0, 1, 2);
    auto* coinsRow = new QHBoxLayout;
    coinsPerGoldCard_ = makeEdit(group, 1041);
    coinsPerGoldCard_->setFixedWidth(coinsPerGoldCard_->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) + 16);
    coinsRow->addWidget(makeLabel(group, QStringLiteral("每")));
    coinsRow->addWidget(coinsPerGoldCard_);
    coinsRow->addWidget(makeLabel(group, QStringLiteral("个金币可兑换1金卡")));
    coinsRow->addStretch();
    grid->addLayout(coinsRow, 2, 0, 1, 2);
    exchangePage_ = makeEdit(group, 1061);
    grid->addWidget(makeLabel(group, QStringLiteral("兑换页面：")), 3, 0);
    grid->addWidget(exchangePage_, 3, 1);
    return group;
}

QWidget* CFlowerPigDlg::buildBuying() {
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    buySeeds_ = makeCheck(group, 1042, QStringLiteral("购买种子/猪崽"));
    auto* head = new QHBoxLayout;
    head->addWidget(buySeeds_);
    head->addSpacing(16);
    buyMode_ = makeRadioGroup(group, head, {{1062, u"直接购买"}, {1063, u"购买卡片兑换"}});
    grid->addLayout(head, 0, 0, 1, 6);

    // Labels sized for their longer buy-mode text, so switching does not move the edits.
    seedPriceLabel_ = makeLabel(group, QStringLiteral("种子卡价格："), 1065);
    seedPriceLabel_->setMinimumWidth(seedPriceLabel_->sizeHint().width());
    seedPrice_ = makeEdit(group, 1057, QStringLiteral("单位:金币"));
    seedCardName_ = makeEdit(group, 1037, QStringLiteral("例:种子卡"));
    seedsPerCard_ = makeEdit(group, 1039);
    pigletPriceLabel_ = makeLabel(group, QStringLiteral("猪崽卡价格："), 1066);
    pigletPriceLabel_->setMinimumWidth(pigletPriceLabel_->sizeHint().width());
    pigletPrice_ = makeEdit(group, 1033, QStringLiteral("单位:金币"));
    pigletCardName_ = makeEdit(group, 1034, QStringLiteral("例:猪崽卡"));
    pigletsPerCard_ = makeEdit(group, 1036);
    grid->addWidget(seedPriceLabel_, 1, 0);
    grid->addWidget(seedPrice_, 1, 1);
    grid->addWidget(makeLabel(group, QStringLiteral("种子卡名称："), 1067), 1, 2);
    grid->addWidget(seedCardName_, 1, 3);
    grid->addWidget(makeLabel(group, QStringLiteral("可兑种子数："), 1069), 1, 4);
    grid->addWidget(seedsPerCard_, 1, 5);
    grid->addWidget(pigletPriceLabel_, 2, 0);
    grid->addWidget(pigletPrice_, 2, 1);
    grid->addWidget(makeLabel(group, QStringLiteral("猪崽卡名称："), 1068), 2, 2);
    grid->addWidget(pigletCardName_, 2, 3);
    grid->addWidget(makeLabel(group, QStringLiteral("可兑猪崽数："), 1070), 2, 4);
    grid->addWidget(pigletsPerCard_, 2, 5);
    cardShopPage_ = makeEdit(group, 1058, example(QStringLiteral("/hcjs/card/card.asp")));
    grid->addWidget(makeLabel(group, QStringLiteral("购卡页面："), 1071), 3, 0);
    grid->addWidget(cardShopPage_, 3, 1, 1, 5);
    for (QLineEdit* edit : {seedPrice_, seedCardName_, seedsPerCard_, pigletPrice_, pigletCardName_, pigletsPerCard_})
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("单位:金币")) + 16);
    return group;
}

QWidget* CFlowerPigDlg::buildPawn() {
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    pawnEnabled_ = makeCheck(group, 1046, QStringLiteral("典当物品"));
    pawnPage_ = makeEdit(group, 1054, example(QStringLiteral("/hcjs/jhjs/dan.asp")));
    pawnItems_ = makeListEdit(group, 1055);
    grid->addWidget(pawnEnabled_, 0, 0, 1, 2);
    grid->addWidget(makeLabel(group, QStringLiteral("当铺页面：")), 1, 0);
    grid->addWidget(pawnPage_, 1, 1);
    QLabel* itemsLabel = makeLabel(group, QStringLiteral("典当物品："));
    grid->addWidget(itemsLabel, 2, 0, Qt::AlignTop);
    grid->addWidget(pawnItems_, 2, 1);
    return group;
}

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
    applyEnabling();
    applyExchangePrompt();
}

void CFlowerPigDlg::applyEnabling() {
    const bool cards = useCards_->isChecked();
    for (QWidget* w : {flowerCardName_, flowerCardCount_, pigCardName_, pigCardCount_}) w->setEnabled(cards);
    const bool gold = exchangeGoldCard_->isChecked();
    for (QAbstractButton* b : exchangeMode_->buttons()) b->setEnabled(gold);
    for (QWidget* w : {coinsPerGoldCard_, exchangePage_}) w->setEnabled(gold);
    const bool pawn = pawnEnabled_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{pawnPage_, pawnItems_}) w->setEnabled(pawn);
    applyBuyMode();
}

void CFlowerPigDlg::applyBuyMode() {
    const bool buy = buySeeds_->isChecked();
    const bool byCard = modeOf(buyMode_) == 1;
    for (QAbstractButton* b : buyMode_->buttons()) b->setEnabled(buy);
    for (QWidget* w : {seedPrice_, pigletPrice_}) w->setEnabled(buy);
    for (QWidget* w : {seedCardName_, seedsPerCard_, pigletCardName_, pigletsPerCard_, cardShopPage_})
        w->setEnabled(buy && byCard);
    seedPriceLabel_->setText(byCard ? QStringLiteral("种子卡价格：") : QStringLiteral("种子价格："));
    pigletPriceLabel_->setText(byCard ? QStringLiteral("猪崽卡价格：") : QStringLiteral("猪崽价格："));
}

void CFlowerPigDlg::applyExchangePrompt() {
    exchangePage_->setPlaceholderText(modeOf(exchangeMode_) == 0 ? example(QStringLiteral("/jhsc/index.asp"))
                                                                 : example(QStringLiteral("/taiqiu/yule.asp")));
}

void CFlowerPigDlg::save() {
    const TextList exchangeTypes = readListUntilEmptyLine(exchangeTypes_->toPlainText());
    const TextList pawnItems = readListUntilEmptyLine(pawnItems_->toPlainText());
    for (QLineEdit* edit : {gardenPage_, pigFarmPage_, herbFarmPage_, plotCount_, checkInterval_, flowerCardName_,
                            flowerCardCount_, pigCardName_, pigCardCount_, coinsPerGoldCard_, exchangePage_, seedPrice_,
                            seedCardName_, seedsPerCard_, pigletPrice_, pigletCardName_, pigletsPerCard_, cardShopPage_,
                            pawnPage_})
        edit->setText(edit->text().trimmed());

    const bool cards = useCards_->isChecked();
    const bool gold = exchangeGoldCard_->isChecked();
    const bool buy = buySeeds_->isChecked();
    const bool byCard = buy && modeOf(buyMode_) == 1;
    const bool pawn = pawnEnabled_->isChecked();
    auto url = [](const QLineEdit* e) { return isPageUrl(e->text()); };
    auto atLeastOne = [](const QLineEdit* e) { return lenientInt(e->text()) >= 1; };
    auto filled = [](const QLineEdit* e) { return !e->text().isEmpty(); };
    const int plots = lenientInt(plotCount_->text());

    struct Check {
        bool applies;
        bool passes;
        QLineEdit* focus;
        const char16_t* message;
    };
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
    for (const Check& check : checks) {
        if (!check.applies || check.passes) continue;
        inform(this, toQ(check.message));
        focusAndSelect(check.focus);
        return;
    }

    auto text = [](const QLineEdit* e) { return fromQ(e->text()); };
    auto flag = [](const QCheckBox* b) { return static_cast<std::int32_t>(b->isChecked() ? 1 : 0); };
    root_.flowerPig = CFlowerPig(
        text(gardenPage_), text(pigFarmPage_), text(plotCount_), text(checkInterval_), exchangeTypes, flag(useCards_),
        text(flowerCardName_), text(flowerCardCount_), text(pigCardName_), text(pigCardCount_),
        flag(exchangeGoldCard_), modeOf(exchangeMode_), text(coinsPerGoldCard_), text(exchangePage_), flag(buySeeds_),
        modeOf(buyMode_), text(seedPrice_), text(seedCardName_), text(seedsPerCard_), text(pigletPrice_),
        text(pigletCardName_), text(pigletsPerCard_), text(cardShopPage_), flag(pawnEnabled_), text(pawnPage_),
        pawnItems, text(herbFarmPage_), flag(refreshSeeds_), flag(refreshPiglets_), flag(refreshHerbSeeds_),
        modeOf(harvestMode_));
    root_.saveSettings();
    inform(this, QStringLiteral("保存成功！"));
    accept();
}

}  // namespace tavrel
