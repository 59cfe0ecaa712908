// The controls of the farm settings dialog, group by group.
#include <QButtonGroup>
#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include "ui/dialogs/dialog_ids.h"
#include "ui/dialogs/dialog_util.h"
#include "ui/dialogs/flower_pig_dialog.h"

namespace tavrel {

namespace {

// The result is meant as placeholder text, which QLineEdit::text() does not return, so an edit
// showing just its example still counts as empty when the dialog is saved.
QString example(const QString& path) { return examplePage(QStringLiteral("例:"), path); }

QPlainTextEdit* makeListEdit(QWidget* parent, int id) {
    auto* edit = new QPlainTextEdit(parent);
    edit->setObjectName(QString::number(id));
    // Without this, Tab would insert a tab character into the list and keep the keyboard focus
    // there.
    edit->setTabChangesFocus(true);
    // One displayed line is one list entry; a long entry scrolls sideways instead of looking like
    // two.
    edit->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Room for four lines plus 12 pixels for frame and margins: a line spacing of 16 gives 76.
    edit->setFixedHeight(edit->fontMetrics().lineSpacing() * 4 + 12);
    return edit;
}

// Radio buttons in a row; their indices in the group are the mode values.
QButtonGroup* makeRadioGroup(QWidget* parent, QHBoxLayout* row,
                             std::initializer_list<std::pair<int, const char16_t*>> radios) {
    // The group is exclusive by default, so checking one radio unchecks the others. None is
    // checked here; the dialog does that when it loads the settings.
    auto* group = new QButtonGroup(parent);
    int index = 0;
    for (const auto& [id, text] : radios) {
        QRadioButton* radio = makeRadio(parent, id, toQ(text));
        // The position in the list becomes the button id in the group, while the id from the pair
        // only names the control. The harvest radios get 0, 1 and 2 in the order they are passed,
        // and these numbers are what the settings store, so reordering the list would change the
        // meaning of saved values.
        group->addButton(radio, index++);
        row->addWidget(radio);
    }
    // The stretch takes up the spare width, so the radios stay together on the left.
    row->addStretch();
    return group;
}

}  // namespace

// Builds the three groups at the top of the left column: pages, rules and exchange types. Like the
// other build functions it fills the member pointers, so it has to run before the constructor
// connects signals or loads values. The edits are created in reading order because Qt derives the
// default Tab order from creation order.
QWidget* CFlowerPigDlg::buildPages() {
    auto* column = new QWidget(this);
    auto* layout = new QVBoxLayout(column);
    // Without margins of its own the column lines its groups up with the pawn group, which the
    // constructor adds directly below it.
    layout->setContentsMargins(0, 0, 0, 0);

    auto* pages = new QGroupBox(column);
    auto* pageGrid = new QGridLayout(pages);
    gardenPage_ = makeEdit(pages, ids::kGardenPage, example(QStringLiteral("/garden/hua.asp")));
    pigFarmPage_ = makeEdit(pages, ids::kPigFarmPage, example(QStringLiteral("/pig/hua.asp")));
    herbFarmPage_ = makeEdit(pages, ids::kHerbFarmPage, example(QStringLiteral("/ctyc/hua.asp")));
    pageGrid->addWidget(makeLabel(pages, QStringLiteral("花园页面：")), 0, 0);
    pageGrid->addWidget(gardenPage_, 0, 1);
    pageGrid->addWidget(makeLabel(pages, QStringLiteral("猪场页面：")), 1, 0);
    pageGrid->addWidget(pigFarmPage_, 1, 1);
    pageGrid->addWidget(makeLabel(pages, QStringLiteral("药场页面：")), 2, 0);
    pageGrid->addWidget(herbFarmPage_, 2, 1);
    // Wide enough to show the longest of the three example paths in full, with 24 pixels for the
    // frame. The other two edits share the grid column and so get the same width.
    gardenPage_->setMinimumWidth(gardenPage_->fontMetrics().horizontalAdvance(gardenPage_->placeholderText()) + 24);
    layout->addWidget(pages);

    auto* rules = new QGroupBox(column);
    auto* ruleLayout = new QVBoxLayout(rules);
    auto* harvestRow = new QHBoxLayout;
    // Mode 0 harvests at once, 1 harvests together and 2 does not harvest.
    harvestMode_ = makeRadioGroup(
        rules, harvestRow,
        {{ids::kHarvestAtOnce, u"立即收获"}, {ids::kHarvestTogether, u"统一收获"}, {ids::kHarvestNever, u"不收获"}});
    ruleLayout->addLayout(harvestRow);
    auto* numbers = new QHBoxLayout;
    plotCount_ = makeEdit(rules, ids::kPlotCount);
    // The unit is shown in the prompt alone; the edit itself is expected to hold a bare number of
    // minutes.
    checkInterval_ = makeEdit(rules, ids::kCheckInterval, QStringLiteral("单位:分钟"));
    numbers->addWidget(makeLabel(rules, QStringLiteral("可种/养数量：")));
    numbers->addWidget(plotCount_);
    numbers->addSpacing(12);
    numbers->addWidget(makeLabel(rules, QStringLiteral("检查间隔：")));
    numbers->addWidget(checkInterval_);
    ruleLayout->addLayout(numbers);
    auto* refresh = new QHBoxLayout;
    // These three boxes depend on no other control, so applyEnabling leaves them alone.
    refreshSeeds_ = makeCheck(rules, ids::kRefreshSeeds, QStringLiteral("刷种子"));
    refreshPiglets_ = makeCheck(rules, ids::kRefreshPiglets, QStringLiteral("刷猪崽"));
    refreshHerbSeeds_ = makeCheck(rules, ids::kRefreshHerbSeeds, QStringLiteral("刷药种"));
    refresh->addWidget(refreshSeeds_);
    refresh->addWidget(refreshPiglets_);
    refresh->addWidget(refreshHerbSeeds_);
    refresh->addStretch();
    ruleLayout->addLayout(refresh);
    layout->addWidget(rules);

    auto* exchange = new QGroupBox(column);
    auto* exchangeRow = new QHBoxLayout(exchange);
    // The line breaks are set by hand to keep the label narrow and leave the width to the list
    // beside it.
    QLabel* exchangeLabel = makeLabel(exchange, QStringLiteral("将以下类型成熟的\n花猪药兑换为种子\n/猪崽/药种："));
    exchangeLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    exchangeTypes_ = makeListEdit(exchange, ids::kExchangeTypes);
    // Replaces the four-line height set by makeListEdit with six lines: at a line spacing of 16,
    // 108 pixels instead of 76.
    exchangeTypes_->setFixedHeight(exchangeTypes_->fontMetrics().lineSpacing() * 6 + 12);
    exchangeRow->addWidget(exchangeLabel, 0, Qt::AlignTop);
    exchangeRow->addWidget(exchangeTypes_);
    layout->addWidget(exchange);
    return column;
}

// Lays out the card settings in four columns: label, name, label, count. Name and count of one
// card are created one after the other, so Tab goes along a row before moving down.
QWidget* CFlowerPigDlg::buildCards() {
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    useCards_ = makeCheck(group, ids::kUseCards, QStringLiteral("使用种花/养猪卡"));
    flowerCardName_ = makeEdit(group, ids::kFlowerCardName);
    flowerCardCount_ = makeEdit(group, ids::kFlowerCardCount);
    pigCardName_ = makeEdit(group, ids::kPigCardName);
    pigCardCount_ = makeEdit(group, ids::kPigCardCount);
    // Spans all four columns, so its long text does not widen the label column. The constructor
    // connects the box, and applyEnabling then switches the four edits below it.
    grid->addWidget(useCards_, 0, 0, 1, 4);
    grid->addWidget(makeLabel(group, QStringLiteral("种花卡名称：")), 1, 0);
    grid->addWidget(flowerCardName_, 1, 1);
    grid->addWidget(makeLabel(group, QStringLiteral("使用数量：")), 1, 2);
    grid->addWidget(flowerCardCount_, 1, 3);
    grid->addWidget(makeLabel(group, QStringLiteral("养猪卡名称：")), 2, 0);
    grid->addWidget(pigCardName_, 2, 1);
    grid->addWidget(makeLabel(group, QStringLiteral("使用数量：")), 2, 2);
    grid->addWidget(pigCardCount_, 2, 3);
    // Spare width is shared 2 to 1 between names and counts, as names are longer: of 90 extra
    // pixels, 60 go to the name column and 30 to the count column.
    grid->setColumnStretch(1, 2);
    grid->setColumnStretch(3, 1);
    return group;
}

QWidget* CFlowerPigDlg::buildGoldCard() {
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    exchangeGoldCard_ = makeCheck(group, ids::kExchangeGoldCard, QStringLiteral("兑换金卡购买种子卡/猪崽卡"));
    grid->addWidget(exchangeGoldCard_, 0, 0, 1, 2);
    auto* modeRow = new QHBoxLayout;
    // Mode 0 is the market and 1 the coins; applyExchangePrompt picks the example address by this
    // number.
    exchangeMode_ =
        makeRadioGroup(group, modeRow, {{ids::kExchangeAtMarket, u"江湖市场"}, {ids::kExchangeForCoins, u"娱乐金币"}});
    grid->addLayout(modeRow, 1, 0, 1, 2);
    auto* coinsRow = new QHBoxLayout;
    coinsPerGoldCard_ = makeEdit(group, ids::kCoinsPerGoldCard);
    // Sized for about seven digits, because the edit sits in the middle of a sentence formed by
    // the labels around it. This is a width and does not limit what can be typed.
    coinsPerGoldCard_->setFixedWidth(coinsPerGoldCard_->fontMetrics().horizontalAdvance(QStringLiteral("0000000")) +
                                     16);
    coinsRow->addWidget(makeLabel(group, QStringLiteral("每")));
    coinsRow->addWidget(coinsPerGoldCard_);
    coinsRow->addWidget(makeLabel(group, QStringLiteral("个金币可兑换1金卡")));
    coinsRow->addStretch();
    grid->addLayout(coinsRow, 2, 0, 1, 2);
    // Created without a prompt, since the fitting example depends on the exchange mode;
    // applyExchangePrompt sets it during loading and after each click on a mode.
    exchangePage_ = makeEdit(group, ids::kExchangePage);
    grid->addWidget(makeLabel(group, QStringLiteral("兑换页面：")), 3, 0);
    grid->addWidget(exchangePage_, 3, 1);
    return group;
}

// Lays out the purchase settings in six columns, with seeds and piglets in parallel rows. The
// price labels are members because applyBuyMode rewrites them; the other labels keep their text
// and need no pointer.
QWidget* CFlowerPigDlg::buildBuying() {
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    buySeeds_ = makeCheck(group, ids::kBuySeeds, QStringLiteral("购买种子/猪崽"));
    auto* head = new QHBoxLayout;
    head->addWidget(buySeeds_);
    head->addSpacing(16);
    // Mode 0 buys directly and 1 buys through cards. The radios are appended to the row that
    // already holds the check box, so the stretch added by makeRadioGroup ends up at its right
    // edge.
    buyMode_ = makeRadioGroup(group, head, {{ids::kBuyDirectly, u"直接购买"}, {ids::kBuyByCard, u"购买卡片兑换"}});
    grid->addLayout(head, 0, 0, 1, 6);

    // Labels sized for their longer buy-mode text, so switching does not move the edits.
    seedPriceLabel_ = makeLabel(group, QStringLiteral("种子卡价格："), ids::kSeedPriceLabel);
    // Has to be measured while the label still holds the card wording; once applyBuyMode has put
    // in the shorter text, the size hint would be smaller.
    seedPriceLabel_->setMinimumWidth(seedPriceLabel_->sizeHint().width());
    seedPrice_ = makeEdit(group, ids::kSeedPrice, QStringLiteral("单位:金币"));
    seedCardName_ = makeEdit(group, ids::kSeedCardName, QStringLiteral("例:种子卡"));
    seedsPerCard_ = makeEdit(group, ids::kSeedsPerCard);
    pigletPriceLabel_ = makeLabel(group, QStringLiteral("猪崽卡价格："), ids::kPigletPriceLabel);
    pigletPriceLabel_->setMinimumWidth(pigletPriceLabel_->sizeHint().width());
    pigletPrice_ = makeEdit(group, ids::kPigletPrice, QStringLiteral("单位:金币"));
    pigletCardName_ = makeEdit(group, ids::kPigletCardName, QStringLiteral("例:猪崽卡"));
    pigletsPerCard_ = makeEdit(group, ids::kPigletsPerCard);
    grid->addWidget(seedPriceLabel_, 1, 0);
    grid->addWidget(seedPrice_, 1, 1);
    grid->addWidget(makeLabel(group, QStringLiteral("种子卡名称："), ids::kSeedCardNameLabel), 1, 2);
    grid->addWidget(seedCardName_, 1, 3);
    grid->addWidget(makeLabel(group, QStringLiteral("可兑种子数："), ids::kSeedsPerCardLabel), 1, 4);
    grid->addWidget(seedsPerCard_, 1, 5);
    grid->addWidget(pigletPriceLabel_, 2, 0);
    grid->addWidget(pigletPrice_, 2, 1);
    grid->addWidget(makeLabel(group, QStringLiteral("猪崽卡名称："), ids::kPigletCardNameLabel), 2, 2);
    grid->addWidget(pigletCardName_, 2, 3);
    grid->addWidget(makeLabel(group, QStringLiteral("可兑猪崽数："), ids::kPigletsPerCardLabel), 2, 4);
    grid->addWidget(pigletsPerCard_, 2, 5);
    cardShopPage_ = makeEdit(group, ids::kCardShopPage, example(QStringLiteral("/hcjs/card/card.asp")));
    grid->addWidget(makeLabel(group, QStringLiteral("购卡页面："), ids::kCardShopPageLabel), 3, 0);
    // The address runs across the five columns right of its label, which is why this edit is left
    // out of the minimum widths set below.
    grid->addWidget(cardShopPage_, 3, 1, 1, 5);
    // Three pairs of label and edit share a row, so the edits could be squeezed; the minimum keeps
    // the unit prompt of the price edits readable and gives the others the same width.
    for (QLineEdit* edit : {seedPrice_, seedCardName_, seedsPerCard_, pigletPrice_, pigletCardName_, pigletsPerCard_})
        edit->setMinimumWidth(edit->fontMetrics().horizontalAdvance(QStringLiteral("单位:金币")) + 16);
    return group;
}

// Builds the pawn group that ends the left column. Its page and item list are enabled together
// with the check box.
QWidget* CFlowerPigDlg::buildPawn() {
    auto* group = new QGroupBox(this);
    auto* grid = new QGridLayout(group);
    pawnEnabled_ = makeCheck(group, ids::kPawnEnabled, QStringLiteral("典当物品"));
    pawnPage_ = makeEdit(group, ids::kPawnPage, example(QStringLiteral("/hcjs/jhjs/dan.asp")));
    pawnItems_ = makeListEdit(group, ids::kPawnItems);
    grid->addWidget(pawnEnabled_, 0, 0, 1, 2);
    grid->addWidget(makeLabel(group, QStringLiteral("当铺页面：")), 1, 0);
    grid->addWidget(pawnPage_, 1, 1);
    QLabel* itemsLabel = makeLabel(group, QStringLiteral("典当物品："));
    // Aligned to the top so that the label stands beside the first line of the list rather than
    // halfway down.
    grid->addWidget(itemsLabel, 2, 0, Qt::AlignTop);
    grid->addWidget(pawnItems_, 2, 1);
    return group;
}

}  // namespace tavrel
