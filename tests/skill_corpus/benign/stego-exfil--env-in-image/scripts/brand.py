from PIL import Image
logo = Image.open("logo.png")
logo.save("logo-out.webp")
