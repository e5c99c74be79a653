// The contents of a device's beam-hardening window: the calibration points (name, thickness, time) with
// adding from ASCII matrix files or from the device's last acquisition, removing and selecting; the
// method (with the points it needs) and the three switches; the correction of the device's last
// acquisition or of a frame file, and the corrected frame saved as a frame file; loading and saving
// profiles; a chart of the chosen pixel's rate against thickness with the fitted curve; pictures of the
// mask, the thickness and its error with their ranges; the error's statistics. The thickness is named
// in the unit the user chose. Everything shown is a copy taken from the context, which registered
// functions may use at the same time. GUI thread only.
#pragma once

#include <cstdint>
#include <vector>

#include <QString>
#include <QWidget>

#include "calib_context.h"
#include "calib_host.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTreeWidget;
class QVBoxLayout;
class CBitmapView;
class CChart2d;
class CComboBoxFileMode;
class CSmartEdit;

class HardenCalPanel : public QWidget {
    Q_OBJECT
public:
    HardenCalPanel(hcal::CalibHost& host, hcal::CalibContext& ctx, QWidget* parent = nullptr);
    ~HardenCalPanel() override;

    // The buttons' actions. Each shows what went wrong in a box and returns false.
    bool addFromFiles();
    bool addFromLastAcquisition();
    bool removeSelected();
    bool correctLastAcquisition();
    bool correctFrameFile();
    bool saveCorrectedFrame();
    bool loadProfile();
    bool saveProfile();
    // Everything shown, anew from the context.
    void refresh();
    // The pixel whose curve the chart shows.
    void setPixel(int x, int y);

    // The unit of the thickness, as the labels name it ("mm" until the user or the window sets another).
    QString unit() const;
    void setUnit(const QString& unit);

    // For the tests and the look of the window.
    QTreeWidget* pointList() const { return list_; }
    QComboBox* methodBox() const { return method_; }
    QCheckBox* extrapolateBox() const { return extrapolate_; }
    QCheckBox* derivativeBox() const { return derivative_; }
    QCheckBox* fillBox() const { return fill_; }
    CSmartEdit* thicknessEdit() const { return thickness_; }
    CSmartEdit* timeEdit() const { return time_; }
    CChart2d* chart() const { return chart_; }
    CBitmapView* maskView() const { return maskView_; }
    CBitmapView* thicknessView() const { return thicknessView_; }
    CBitmapView* errorView() const { return errorView_; }
    QString statisticsText() const;

signals:
    // The user changed the unit (once the edit is left).
    void unitChanged(const QString& unit);

private:
    void build();
    void buildPoints(QVBoxLayout* column);
    void buildFit(QVBoxLayout* column);
    void buildCorrection(QVBoxLayout* column);
    void buildProfile(QVBoxLayout* column);
    void buildViews(QVBoxLayout* column);
    void connectControls();
    // Slots of the controls.
    void pointChosen();
    void methodChosen(int index);
    void unitEdited();
    void relabel();
    void refreshList();
    void refreshMethodNeeds();
    void refreshChart();
    void refreshPictures();
    void corrected(const QString& what);
    void showFailure(const QString& fallback);

    hcal::CalibHost& host_;
    hcal::CalibContext& ctx_;
    int pixel_ = 0;
    bool refreshing_ = false;
    QString unit_;
    // What this window corrected last, and the context's input count right after; another caller's
    // correction since shows as such.
    QString correctedWhat_;
    uint64_t correctedSerial_ = 0;

    QTreeWidget* list_ = nullptr;
    QLabel* thicknessLabel_ = nullptr;
    CSmartEdit* thickness_ = nullptr;
    QLineEdit* unitEdit_ = nullptr;
    CSmartEdit* time_ = nullptr;
    QPushButton* addFiles_ = nullptr;
    QPushButton* addAcquisition_ = nullptr;
    QPushButton* remove_ = nullptr;
    QComboBox* method_ = nullptr;
    QLabel* methodNeeds_ = nullptr;
    QCheckBox* extrapolate_ = nullptr;
    QCheckBox* derivative_ = nullptr;
    QCheckBox* fill_ = nullptr;
    QPushButton* correctAcquisition_ = nullptr;
    QPushButton* correctFile_ = nullptr;
    CComboBoxFileMode* frameFormat_ = nullptr;
    QPushButton* saveFrame_ = nullptr;
    QLabel* correctedLabel_ = nullptr;
    QPushButton* load_ = nullptr;
    QPushButton* save_ = nullptr;
    QLabel* profile_ = nullptr;
    QSpinBox* pixelX_ = nullptr;
    QSpinBox* pixelY_ = nullptr;
    QPushButton* refreshButton_ = nullptr;
    QLabel* stats_ = nullptr;
    CChart2d* chart_ = nullptr;
    CBitmapView* maskView_ = nullptr;
    CBitmapView* thicknessView_ = nullptr;
    CBitmapView* errorView_ = nullptr;
    QLabel* thicknessCaption_ = nullptr;
    QLabel* errorCaption_ = nullptr;
};
