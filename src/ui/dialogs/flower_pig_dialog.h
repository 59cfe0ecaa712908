/*
 * Declares the farm settings form: edits, check boxes and button groups held as members, with
 * separate functions to build the sections, fill them from a CFlowerPig, and adjust them to the
 * chosen options. The controls start as null pointers, so the building functions have to run
 * before anything reads or fills a control. Data enters through load() and leaves through save(),
 * with root_ as the shared settings object behind both.
 */
#pragma once
// CFlowerPigDlg (花猪设置): the farm settings. Controls of a switched-off option are disabled;
// 保存 checks in a fixed order, replaces root.flowerPig and writes the settings file.
#include <QDialog>

#include "settings/records.h"

class QButtonGroup;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace tavrel {

class CFlowerPigDlg : public QDialog {
    Q_OBJECT
public:
    CFlowerPigDlg(QWidget* parent, CTavrelData& root);

    // Separate from QDialog::accept(), which this class does not override: calling accept()
    // directly closes the dialog without storing the edits.
    void save();  // 保存

private:
    QWidget* buildPages();
    QWidget* buildCards();
    QWidget* buildGoldCard();
    QWidget* buildBuying();
    QWidget* buildPawn();
    // Takes the record as const, so filling the form cannot alter the settings.
    void load(const CFlowerPig& f);
    void applyEnabling();
    void applyBuyMode();
    void applyExchangePrompt();

    // A reference, not a copy: the caller's object must outlive the dialog.
    CTavrelData& root_;

    QLineEdit* gardenPage_ = nullptr;  // 1047
    QLineEdit* pigFarmPage_ = nullptr;  // 1026
    QLineEdit* herbFarmPage_ = nullptr;  // 1028
    // A QButtonGroup has no look of its own; it reports the checked button by id, or -1 when none
    // is checked.
    QButtonGroup* harvestMode_ = nullptr;  // 1064, 1072, 1073
    QLineEdit* plotCount_ = nullptr;  // 1027
    QLineEdit* checkInterval_ = nullptr;  // 1030
    QCheckBox* refreshSeeds_ = nullptr;  // 1048
    QCheckBox* refreshPiglets_ = nullptr;  // 1049
    QCheckBox* refreshHerbSeeds_ = nullptr;  // 1050
    QPlainTextEdit* exchangeTypes_ = nullptr;  // 1032

    QCheckBox* useCards_ = nullptr;  // 1043
    QLineEdit* flowerCardName_ = nullptr;  // 1038
    QLineEdit* flowerCardCount_ = nullptr;  // 1045
    QLineEdit* pigCardName_ = nullptr;  // 1035
    QLineEdit* pigCardCount_ = nullptr;  // 1044

    QCheckBox* exchangeGoldCard_ = nullptr;  // 1040
    QButtonGroup* exchangeMode_ = nullptr;  // 1059, 1060
    QLineEdit* coinsPerGoldCard_ = nullptr;  // 1041
    QLineEdit* exchangePage_ = nullptr;  // 1061

    QCheckBox* buySeeds_ = nullptr;  // 1042
    QButtonGroup* buyMode_ = nullptr;  // 1062, 1063
    QLabel* seedPriceLabel_ = nullptr;  // 1065
    QLineEdit* seedPrice_ = nullptr;  // 1057
    QLineEdit* seedCardName_ = nullptr;  // 1037
    QLineEdit* seedsPerCard_ = nullptr;  // 1039
    QLabel* pigletPriceLabel_ = nullptr;  // 1066
    QLineEdit* pigletPrice_ = nullptr;  // 1033
    QLineEdit* pigletCardName_ = nullptr;  // 1034
    QLineEdit* pigletsPerCard_ = nullptr;  // 1036
    QLineEdit* cardShopPage_ = nullptr;  // 1058

    QCheckBox* pawnEnabled_ = nullptr;  // 1046
    QLineEdit* pawnPage_ = nullptr;  // 1054
    QPlainTextEdit* pawnItems_ = nullptr;  // 1055
};

}  // namespace tavrel
