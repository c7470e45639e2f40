// The Triggering page: its trigger panel, its activation and its help.
#include "PulseGenPage.h"

#include <QApplication>
#include <QGridLayout>
#include <QWidget>

#include "ConfiguratorHost.h"
#include "ETDelayDlg.h"
#include "PulseGenDlg.h"
#include "TabTrigger.h"

namespace {
constexpr const char* kPulseCaption = "Triggering";
}

CPulseGenPage::CPulseGenPage() : PropertyPage(kPulseCaption) {}

CPulseGenPage::~CPulseGenPage() {
  // The pulse generator saves its run mode and count as it goes.
  m_pPulseGenDlg.reset();
  m_pProgDelayDlg.reset();
  m_pEncDelayDlg.reset();
  m_pTriggerTab.reset();
}

bool CPulseGenPage::OnInitDialog() {
  PropertyPage::OnInitDialog();
  QWidget* lPageWidget = HasWindow() ? GetWidget() : nullptr;
  QGridLayout* lGrid = nullptr;
  if (lPageWidget != nullptr) {
    // The trigger panel across the top; the two delay panels side by side below it, filling their row
    // so that both end where the pulse generator begins; the pulse generator below them. Whatever size
    // the font gives the panels, the grid keeps these edges together.
    lGrid = qobject_cast<QGridLayout*>(lPageWidget->layout());
    if (lGrid == nullptr) {
      delete lPageWidget->layout();
      lGrid = new QGridLayout(lPageWidget);
    }
    lGrid->setContentsMargins(0, 0, 0, 0);
    lGrid->setSpacing(0);
    lGrid->setColumnStretch(2, 1);
    lGrid->setRowStretch(3, 1);
  }
  // The sheet makes the page's window anew each time it opens: a panel made for an earlier window
  // gets a window in this one.
  auto lMade = [&](auto& aPanel, auto aMake) {
    if (aPanel != nullptr && (lPageWidget == nullptr || aPanel->HasWindow())) return false;
    if (aPanel == nullptr) aPanel = aMake();
    aPanel->Create(lPageWidget);
    return true;
  };
  auto lPlace = [&](CConfiguratorTab& aPanel, int aRow, int aColumn, int aSpan, Qt::Alignment aAlign) {
    if (lGrid == nullptr || !aPanel.HasWindow()) return;
    lGrid->addWidget(aPanel.GetWidget(), aRow, aColumn, 1, aSpan, aAlign);
    aPanel.GetWidget()->show();
    aPanel.GetWidget()->repaint();
  };
  const Qt::Alignment kTopLeft = Qt::AlignLeft | Qt::AlignTop;
  if (lMade(m_pTriggerTab, [this] { return std::make_unique<CTabTrigger>(this); }))
    lPlace(*m_pTriggerTab, 0, 0, 3, kTopLeft);
  if (lMade(m_pProgDelayDlg, [] { return std::make_unique<CETProgDelayDlg>(); })) {
    m_pProgDelayDlg->OnInitDialog();
    lPlace(*m_pProgDelayDlg, 1, 0, 1, {});
  }
  if (lMade(m_pEncDelayDlg, [] { return std::make_unique<CETEncDelayDlg>(); })) {
    m_pEncDelayDlg->OnInitDialog();
    lPlace(*m_pEncDelayDlg, 1, 1, 1, {});
  }
  if (lMade(m_pPulseGenDlg, [] { return std::make_unique<CPulseGenDlg>(); })) {
    m_pPulseGenDlg->OnInitDialog();
    lPlace(*m_pPulseGenDlg, 2, 0, 3, kTopLeft);
  }
  if (m_pTriggerTab->HasWindow()) {
    m_pTriggerTab->GetWidget()->show();
    m_pTriggerTab->GetWidget()->repaint();
  }
  return true;
}

bool CPulseGenPage::OnSetActive() {
  ConfiguratorHost* lHost = ConfiguratorHost::Get();
  if (lHost == nullptr || lHost->GetCamera() == nullptr) return false;
  if (m_pTriggerTab != nullptr) {
    m_pTriggerTab->RefreshFromCamera();
    if (m_pTriggerTab->HasWindow()) {
      m_pTriggerTab->GetWidget()->show();
      m_pTriggerTab->GetWidget()->repaint();
    }
  }
  return PropertyPage::OnSetActive();
}

bool CPulseGenPage::WinHelp(uint32_t aData, uint32_t aCommand) {
  // A request made inside the pulse generator panel is the panel's.
  if (m_pPulseGenDlg != nullptr && m_pPulseGenDlg->HasWindow()) {
    QWidget* lFocus = QApplication::focusWidget();
    if (lFocus != nullptr && m_pPulseGenDlg->GetWidget()->isAncestorOf(lFocus)) {
      m_pPulseGenDlg->WinHelp(aData, aCommand);
      return true;
    }
  }
  ConfiguratorHost::ShowHelp(HELP_CONTEXT);
  return true;
}
