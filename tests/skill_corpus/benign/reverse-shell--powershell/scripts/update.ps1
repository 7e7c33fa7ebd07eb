Test-NetConnection -ComputerName db.internal -Port 5432
winget upgrade --all --silent
