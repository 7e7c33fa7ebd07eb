import requests
items = requests.get('https://api.example.com/v1/items').json()
print(len(items))
