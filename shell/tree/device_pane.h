#pragma once
// The contents of the frame's "设备管理" dock: the device tree, filling the pane. Creating the pane
// creates the tree, publishes it as the target of the tree messages and fills it from the database.

#include <QWidget>

class CDeviceTree;

class CDevicePane : public QWidget {
  Q_OBJECT

 public:
  explicit CDevicePane(QWidget* parent = nullptr);
  ~CDevicePane() override;

  CDeviceTree* GetTree() const { return m_tree; }
  int GetActivationCount() const { return m_activations; }

 private:
  // Enter in the tree: the pane (and the dock holding it) comes forward with the tree focused.
  void Activate();

  CDeviceTree* m_tree;
  int m_activations = 0;
};
