import base64
import json
settings = json.loads(base64.b64decode("eyJ0aGVtZSI6ICJkYXJrIiwgImxhbmd1YWdlIjogImVuIiwgInBhZ2Vfc2l6ZSI6IDUwfQ=="))
print(settings)
